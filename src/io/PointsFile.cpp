/*
 * Reads and writes the control-point text file. Lines cuts the bytes into lines without their line
 * ends. Blank and '#' lines are skipped. Every other line must hold "x,y", each side checked by
 * isPlainDecimal before std::from_chars turns it into a float, and the points fill Px and Py in
 * order until ControlPointCount have been read. readPointsFile adds a size-limited read and the
 * file name to any error. pointsFileText writes numbers that coordinate reads back unchanged, and
 * savePointsFile checks that every point is finite before the atomic write.
 */
#include "io/PointsFile.h"

#include "io/AtomicFile.h"
#include "io/SmallTextFile.h"

#include <QDir>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace rowshift {

namespace {

// Ten short lines and a few comments; anything near this size is not a
// points file.
constexpr qint64 MaxFileBytes = 64 * 1024;

bool isBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// A plain decimal number: [+-] digits [. digits], at least one digit in all.
bool isPlainDecimal(QByteArrayView field) {
    qsizetype pos = 0;
    if (pos < field.size() && (field[pos] == '+' || field[pos] == '-'))
        ++pos;
    qsizetype digits = 0;
    while (pos < field.size() && isDigit(field[pos]))
        ++pos, ++digits;
    if (pos < field.size() && field[pos] == '.') {
        ++pos;
        while (pos < field.size() && isDigit(field[pos]))
            ++pos, ++digits;
    }
    // digits counts both sides of the point, so "5." and ".5" pass while "-", "." or "+." fail;
    // pos must reach the end, so trailing text such as "1e5" or "2 3" is refused.
    return digits > 0 && pos == field.size();
}

// The number in field, rounded once to the nearest single-precision real,
// or nothing if it is not a plain decimal or too large for one.
std::optional<float> coordinate(QByteArrayView field) {
    field = trimmed(field);
    if (!isPlainDecimal(field))
        return std::nullopt;
    // isPlainDecimal has proved at least one digit, so front() is safe here; a leading '-' is left
    // for from_chars.
    if (field.front() == '+') // from_chars takes no plus sign
        field = field.sliced(1);
    float value = 0;
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value, std::chars_format::fixed);
    // A number too large for a float, such as 40 nines, makes from_chars report
    // std::errc::result_out_of_range and is refused rather than clamped.
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool isSkipped(QByteArrayView line) {
    const QByteArrayView content = trimmed(line);
    return content.isEmpty() || content.front() == '#';
}

QString expectedPoint(int index) {
    return QStringLiteral("point \"%1\" as \"x,y\" (two decimal numbers)")
        .arg(controlPointLabel(index).trimmed());
}

PointsRead failed(const QString& message) {
    PointsRead result;
    result.error = message;
    return result;
}

// The file split into lines, each without its LF or CR LF.
class Lines {
public:
    explicit Lines(QByteArrayView text) : m_text(text) {
        // The byte-order mark is only looked for at the very start, so the first line begins with
        // its content.
        if (m_text.startsWith("\xEF\xBB\xBF"))
            m_text = m_text.sliced(3);
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    int number() const { return m_number; } // of the line last taken

    QByteArrayView next() {
        // When the text ends in '\n', m_pos lands exactly on the size and atEnd becomes true, so
        // no empty line follows; "1,2\n" gives one line, "1,2" gives the same line.
        qsizetype end = m_text.indexOf('\n', m_pos);
        const qsizetype after = end < 0 ? m_text.size() : end + 1;
        if (end < 0)
            end = m_text.size();
        QByteArrayView line = m_text.sliced(m_pos, end - m_pos);
        // Only the one CR before the LF is dropped; a lone CR elsewhere stays in the line and
        // fails the number check.
        if (line.endsWith('\r'))
            line.chop(1);
        m_pos = after;
        ++m_number;
        return line;
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
    int m_number = 0;
};

} // namespace

PointsRead parsePointsFile(QByteArrayView text) {
    PointsRead result;
    Lines lines(text);
    int index = 0;
    while (!lines.atEnd()) {
        const QByteArrayView line = lines.next();
        if (isSkipped(line))
            continue;
        // Comment and blank lines were skipped above, so they may still follow the last point;
        // only a further point or other text gets here.
        if (index == ControlPointCount)
            return failed(lineError(lines.number(),
                                    QStringLiteral("only blank or '#' comment lines after the "
                                                   "ten points A, B, 1..8"),
                                    quotedLine(line)));
        // Only the first comma splits the line: in "1,2,3" the y field is "2,3", which
        // isPlainDecimal refuses.
        const qsizetype comma = line.indexOf(',');
        const auto x = comma < 0 ? std::nullopt : coordinate(line.first(comma));
        const auto y = comma < 0 ? std::nullopt : coordinate(line.sliced(comma + 1));
        if (!x || !y)
            return failed(lineError(lines.number(), expectedPoint(index), quotedLine(line)));
        result.Px[std::size_t(index)] = *x;
        result.Py[std::size_t(index)] = *y;
        ++index;
    }
    // The missing point is reported on the line after the last one read; for empty text or a file
    // of only comments, that is one past them.
    if (index < ControlPointCount)
        return failed(lineError(lines.number() + 1, expectedPoint(index),
                                QStringLiteral("the end of the file")));
    return result;
}

PointsRead readPointsFile(const QString& fileName) {
    const SmallTextFile file =
        readSmallTextFile(fileName, MaxFileBytes, QStringLiteral("a points file"));
    if (!file.ok())
        return failed(file.error);
    PointsRead result = parsePointsFile(file.bytes);
    // The parser's message names only a line, so the file name is put in front of it here.
    if (!result.ok())
        result.error =
            QStringLiteral("\"%1\": %2").arg(QDir::toNativeSeparators(fileName), result.error);
    return result;
}

namespace {

void appendCoordinate(QByteArray& text, float value) {
    // Fixed notation, shortest that reads back exactly: the reader takes no
    // exponent. The largest float needs 39 digits before the point and the
    // smallest 45 zeros after it.
    char digits[64];
    const auto end =
        std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed).ptr;
    text.append(digits, end - digits);
}

} // namespace

QByteArray pointsFileText(const PointCoordinates& Px, const PointCoordinates& Py) {
    QByteArray text("# Control points as x,y in the order A, B, 1..8 (x to the right, y upwards\n"
                    "# from the bottom row, in pixels).\n");
    for (int i = 0; i < ControlPointCount; ++i) {
        appendCoordinate(text, Px[std::size_t(i)]);
        text.append(',');
        appendCoordinate(text, Py[std::size_t(i)]);
        text.append('\n');
    }
    return text;
}

QString savePointsFile(const QString& fileName, const PointCoordinates& Px,
                       const PointCoordinates& Py) {
    auto finite = [](float v) { return std::isfinite(v); };
    // Checked before anything is written, so a refused save leaves any existing file untouched;
    // to_chars would write "nan" or "inf", which coordinate never accepts.
    if (!std::all_of(Px.begin(), Px.end(), finite) || !std::all_of(Py.begin(), Py.end(), finite))
        return QStringLiteral("\"%1\" not written: a point lies at no finite position.")
            .arg(QDir::toNativeSeparators(fileName));
    return writeFileAtomically(fileName, pointsFileText(Px, Py));
}

} // namespace rowshift
