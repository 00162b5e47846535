/*
 * Turns a typed fill setting into a number and checks it against a frame's sample type. parseFill
 * accepts "nan" in any case, or a finite C-locale decimal with no surrounding blanks. fillRefusal
 * returns an empty string when the value fits the type, and otherwise a message naming the
 * setting, the value and the type's range.
 */
#include "imageops/FillValue.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace rowshift {

std::optional<double> parseFill(const QString& text) {
    if (text.compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0)
        return std::numeric_limits<double>::quiet_NaN();
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value) || text.trimmed() != text)
        return std::nullopt;
    return value;
}

QString fillRefusal(double fill, SampleType type, const QString& setting) {
    const QString name = QString::fromLatin1(sampleTypeName(type));
    // NaN is settled first: every comparison with it is false, so below it would fail the range
    // test even for float32.
    if (std::isnan(fill))
        return type == SampleType::Float32
                   ? QString()
                   : QStringLiteral("%1 nan needs float32 samples, and its samples are %2")
                         .arg(setting, name);
    return visitSampleType(type, [&](auto zero) -> QString {
        using T = decltype(zero);
        const double low = double(std::numeric_limits<T>::lowest());
        const double high = double(std::numeric_limits<T>::max());
        // Integer types take only whole values: 2.0 passes for uint16, 2.5 does not, and 70000
        // fails the range test against 65535.
        const bool whole = std::is_floating_point_v<T> || std::floor(fill) == fill;
        if (whole && fill >= low && fill <= high)
            return {};
        return QStringLiteral("%1 %2 is not a %3 sample (%4 to %5%6)")
            .arg(setting, QLocale::c().toString(fill, 'g', 17), name,
                 QLocale::c().toString(low, 'g', 10), QLocale::c().toString(high, 'g', 10),
                 std::is_floating_point_v<T> ? QString() : QStringLiteral(", whole numbers"));
    });
}

} // namespace rowshift
