/*
 * Reads typed text as a number in the system locale, then in the C locale with its '.' decimal
 * point, and rejects text neither can read or a value outside the inclusive range lo to hi.
 */
#include "app/enteredNumber.h"

#include <QLocale>
#include <QString>
#include <stdexcept>

namespace pyrolog::app {

double enteredNumber(const std::string& text, const std::string& name, double lo, double hi) {
    const QString t = QString::fromStdString(text).trimmed();
    bool ok = false;
    double v = QLocale().toDouble(t, &ok);
    if (!ok) v = QLocale::c().toDouble(t, &ok);
    if (!ok)
        throw std::invalid_argument("The value you have entered for " + name +
                                    " is not a valid number.");
    // The negated test also rejects a NaN result, since NaN fails both comparisons.
    if (!(v >= lo && v <= hi))
        throw std::invalid_argument(QString::asprintf("The value you have entered for %s is not "
                                                      "in the allowable range of %g to %g.",
                                                      name.c_str(), lo, hi)
                                        .toStdString());
    return v;
}

} // namespace pyrolog::app
