#pragma once
// A text export as Python's csv module and pandas read it (/usr/bin/python3 with pandas).

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <string>

#include "support/tempDir.h"

namespace pyrolog::test {

// {"csvHeader": the first row's cells as the csv module splits them, "csvRows": rows after it,
//  "columns": pandas' column names, "values": per column the cells as numbers (null: no number)}.
inline QJsonObject readCsvWithPython(const std::string& path, char sep, char decimal) {
    TempDir tmp;
    tmp.write("read.py", R"(import csv, json, math, sys
import pandas as pd
path, sep, dec = sys.argv[1], sys.argv[2], sys.argv[3]
with open(path, newline='') as f:
    rows = list(csv.reader(f, delimiter=sep))
df = pd.read_csv(path, sep=sep, decimal=dec)
vals = []
for col in df.columns:
    if df[col].dtype == bool:  # a column of FALSE cells only
        vals.append([None] * len(df))
        continue
    num = pd.to_numeric(df[col], errors='coerce')
    vals.append([None if math.isnan(x) else float(x) for x in num])
print(json.dumps({"csvHeader": rows[0], "csvRows": len(rows) - 1,
                  "columns": list(df.columns), "values": vals}))
)");
    const std::string cmd = "/usr/bin/python3 '" + tmp.file("read.py") + "' '" + path + "' '" +
                            std::string(1, sep) + "' '" + std::string(1, decimal) + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (p && std::fgets(buf, sizeof buf, p))
        out += buf;
    EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

} // namespace pyrolog::test
