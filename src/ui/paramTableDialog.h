#pragma once
#include <QDialog>
#include <QWidget>
#include <vector>

#include "operations/paramTableEdit.h"

class QTableWidget;

namespace pyrolog::ui {

// A small picture of a table's rows: Y against X as a line with markers.
class TablePlot : public QWidget {
public:
    explicit TablePlot(QWidget* parent = nullptr);
    void setRows(std::vector<params::TLookupEntry> rows);
    QSize sizeHint() const override { return {220, 110}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<params::TLookupEntry> m_rows;
};

// Edits the rows of one table: add and delete rows, checked on OK; the plot follows the rows
// that parse.
class ParamTableDialog : public QDialog {
public:
    ParamTableDialog(const QString& title, app::TableKind kind, const params::TLookupTable& table,
                     QWidget* parent = nullptr);

    const std::vector<params::TLookupEntry>& rows() const { return m_rows; }
    void addRow();
    void deleteRow();
    void accept() override;

    QTableWidget* grid = nullptr;
    TablePlot* plot = nullptr;

private:
    std::vector<app::TableRowText> texts() const;
    void updatePlot();

    app::TableKind m_kind;
    std::vector<params::TLookupEntry> m_rows;
};

} // namespace pyrolog::ui
