#pragma once
// The text of an ASCII export's rows, formatted into one buffer that goes to the file in large
// pieces: numbers are written in place, nothing is allocated per cell or row.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/asciiExport.h"
#include "data/exportNumbers.h"

namespace pyrolog::data {

class ExportRowWriter {
public:
    // Rows are handed out once this much text is ready.
    static constexpr size_t kWriteBytes = 4u << 20;

    // `cellsPerRow`: the most value cells a row holds, after its time stamp.
    ExportRowWriter(TExportFormat format, char decimalSeparator, size_t cellsPerRow);

    // The header line: "Timestamp" and the given cells (text, fixed width); a name from a device
    // is kept on one line and, where it holds the separator or a quote, quoted.
    std::string headerLine(const std::vector<std::pair<std::string, int>>& cells) const;

    // A row: its time stamp cell, the value cells, then endRow or dropRow.
    void relativeTime(int64_t ms);
    void absoluteTime(int64_t msSince1899);
    void fixed(double v, int decimals, int width);
    void scientific(double v, int width);
    void falseCell(int width);
    void endRow();
    void dropRow();

    // The complete rows, once they fill a large write; then clear.
    bool full() const { return size_t(m_at - m_buffer.get()) >= kWriteBytes; }
    std::string_view rows() const { return {m_buffer.get(), size_t(m_rowStart - m_buffer.get())}; }
    void clear();

private:
    void cell(const char* s, size_t n, int width);
    void padded(const char* s, size_t n, int width);

    TExportFormat m_format;
    char m_sep = '\t';
    char m_decimal = '.';
    std::unique_ptr<char[]> m_buffer;
    char* m_at = nullptr;
    char* m_rowStart = nullptr;
    char m_num[kExportNumberChars];
};

} // namespace pyrolog::data
