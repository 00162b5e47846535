#include "frame/FitsImages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace rowshift {

namespace {

// Deflate, the gzip and GZIP_1 tile coder, never expands data by more than
// this much (RFC 1951's longest match per two bits, 258 bytes, gives ~1032):
// a file that claims more is damaged, and is refused before cfitsio sets
// memory aside for it. Rice and the other tile coders of integer frames
// stay far below it on frames that hold any data.
constexpr std::uint64_t MaxExpansion = 1032;

const QByteArray FitsStart = QByteArrayLiteral("SIMPLE  =");

QString shown(const QString& file) {
    return QDir::toNativeSeparators(file);
}

bool isGzip(const QByteArray& head) {
    return head.size() >= 2 && std::uint8_t(head[0]) == 0x1f && std::uint8_t(head[1]) == 0x8b;
}

QByteArray headOf(const QString& file, int bytes) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.read(bytes) : QByteArray();
}

// The first bytes of a gzip-compressed file once decompressed, from its
// first block alone: a file damaged further on (its trailer, say) still
// shows what it is, and is refused for its damage by name.
QByteArray gunzippedHead(const QString& file, int bytes) {
    QByteArray packed = headOf(file, 64 * 1024);
    QByteArray head(bytes, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_in = uInt(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(head.data());
    stream.avail_out = uInt(bytes);
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    head.resize(bytes - int(stream.avail_out));
    inflateEnd(&stream);
    return result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR ? head : QByteArray();
}

// The size gzip's trailer states for the decompressed data (modulo 2^32).
std::optional<std::uint64_t> gzipStatedSize(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || in.size() < 18 || !in.seek(in.size() - 4))
        return std::nullopt;
    const QByteArray tail = in.read(4);
    if (tail.size() != 4)
        return std::nullopt;
    std::uint64_t size = 0;
    for (int i = 3; i >= 0; --i)
        size = size << 8 | std::uint8_t(tail[i]);
    return size;
}

// A header card's keyword and the first word of its value (up to a blank
// or the comment's '/'), as cfitsio reads a number from it; empty when the
// card sets no value.
struct CardValue {
    QByteArray keyword;
    QByteArray value;
};

CardValue cardValue(const char* card) {
    constexpr int Card = 80;
    if (card[8] != '=' || card[9] != ' ')
        return {};
    const QByteArray text = QByteArray(card + 10, Card - 10).trimmed();
    qsizetype end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '/')
        ++end;
    return {QByteArray(card, 8).trimmed(), text.left(end)};
}

bool isNumbered(const QByteArray& keyword, const char* stem) {
    const QByteArray prefix(stem);
    if (!keyword.startsWith(prefix) || keyword.size() == prefix.size())
        return false;
    return std::all_of(keyword.begin() + prefix.size(), keyword.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool isTextCharacter(char c) {
    return c >= 32 && c <= 126;
}

// Whether the first `length` (at most 8) characters of a card are a keyword
// field: upper-case letters, digits, '-' and '_', left-justified and
// blank-padded.
bool isKeywordField(const char* card, std::size_t length) {
    bool ended = false; // the keyword's trailing spaces
    for (std::size_t i = 0; i < length; ++i) {
        const char c = card[i];
        if (c == ' ')
            ended = true;
        else if (ended ||
                 !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// Whether an 80-byte card looks like a header card that sets a value: a
// keyword, then "= ". Data blocks hold such a run of bytes by chance too
// rarely to matter.
bool looksLikeValueCard(const char* card) {
    // cfitsio also takes "=" one column late, as in "ZNAXIS   =".
    return card[0] != ' ' && isKeywordField(card, 8) && (card[8] == '=' || card[9] == '=');
}

// What in the file's header cards would end the program inside cfitsio,
// which parses every HDU's header as it counts or passes them, before
// anyone can ask it about them: a value card holding bytes that are not
// text (cfitsio copies such values into buffers too small for them), and
// the numbers of a compressed image it divides by, a tile size (ZTILEn) or
// an axis (ZNAXISn, the tile size when ZTILEn is absent) or a Rice block
// size (the ZVALn of ZNAMEn = 'BLOCKSIZE') below 1. Every header card lies
// on an 80-byte boundary of the (decompressed) file, as every HDU starts on
// a 2880-byte one. Empty, or what is wrong, for a message.
QString dangerousCard(const QString& file, bool gzip) {
    constexpr int Card = 80;
    constexpr int Chunk = 2880 * 64;
    gzFile packed = gzip ? gzopen(QFile::encodeName(file).constData(), "rb") : nullptr;
    QFile plain(file);
    if (gzip ? !packed : !plain.open(QIODevice::ReadOnly))
        return {};
    QByteArray chunk(Chunk, '\0');
    QString fault;
    QByteArrayList blockSizeValues; // "ZVALn" for every ZNAMEn = 'BLOCKSIZE'
    QHash<QByteArray, QByteArray> values;
    auto belowOne = [](const QByteArray& value) {
        bool number = false;
        const double size = value.toDouble(&number);
        return !number || !(size >= 1);
    };
    auto noSize = [](const QByteArray& keyword) {
        return QStringLiteral("its compressed image has no size (%1 below 1)")
            .arg(QString::fromLatin1(keyword));
    };
    for (;;) {
        const qint64 read =
            gzip ? gzread(packed, chunk.data(), unsigned(Chunk)) : plain.read(chunk.data(), Chunk);
        if (read <= 0)
            break;
        for (qint64 at = 0; fault.isEmpty() && at + Card <= read; at += Card) {
            const char* card = chunk.constData() + at;
            if (!looksLikeValueCard(card))
                continue;
            const auto [keyword, value] = cardValue(card);
            if (!std::all_of(card, card + Card, isTextCharacter))
                fault = QStringLiteral("its header card %1 holds bytes that are not text")
                            .arg(QString::fromLatin1(QByteArray(card, 8).trimmed()));
            else if ((isNumbered(keyword, "ZTILE") || isNumbered(keyword, "ZNAXIS")) &&
                     belowOne(value))
                fault = noSize(keyword);
            else if (isNumbered(keyword, "ZNAME") && value.startsWith("'BLOCKSIZE"))
                blockSizeValues << "ZVAL" + keyword.mid(5);
            else if (isNumbered(keyword, "ZVAL"))
                values[keyword] = value;
        }
        if (!fault.isEmpty() || read < Chunk)
            break;
    }
    if (packed)
        gzclose(packed);
    for (const QByteArray& keyword : blockSizeValues)
        if (fault.isEmpty() && values.contains(keyword) && belowOne(values[keyword]))
            fault = noSize(keyword);
    return fault;
}

// Whether every card of the current HDU's header is well formed: printable
// ASCII, its keyword left-justified in upper-case letters, digits, '-' and
// '_' (or blank). cfitsio's copy of a compressed image's header never ends
// on a keyword that starts with a space, so the header is checked before it
// is used.
bool headerIsWellFormed(fitsfile* file, int& status) {
    int cards = 0;
    fits_get_hdrspace(file, &cards, nullptr, &status);
    for (int number = 1; status == 0 && number <= cards; ++number) {
        std::array<char, FLEN_CARD> card{};
        if (fits_read_record(file, number, card.data(), &status) != 0)
            return false;
        const std::size_t length = std::strlen(card.data());
        if (!std::all_of(card.data(), card.data() + length, isTextCharacter) ||
            !isKeywordField(card.data(), std::min<std::size_t>(8, length)))
            return false;
    }
    return status == 0;
}

OpenedFitsImage failure(QString message) {
    fits_clear_errmsg();
    return {FitsImage{}, std::move(message)};
}

struct Mapping {
    SampleType type;
    int readType;
};

// The frame type of an image's values once BZERO and BSCALE are applied
// (cfitsio's "equivalent type"): unsigned integers by their offset
// convention, signed 8- and 16-bit ones as int32 (every value kept), scaled
// values and doubles as float32.
std::optional<Mapping> mappingOf(int equivalentType) {
    switch (equivalentType) {
    case BYTE_IMG:
        return Mapping{SampleType::UInt8, TBYTE};
    case USHORT_IMG:
        return Mapping{SampleType::UInt16, TUSHORT};
    case SBYTE_IMG:
    case SHORT_IMG:
    case LONG_IMG:
        return Mapping{SampleType::Int32, TINT};
    case ULONG_IMG:
        return Mapping{SampleType::UInt32, TUINT};
    case FLOAT_IMG:
    case DOUBLE_IMG:
        return Mapping{SampleType::Float32, TFLOAT};
    default:
        return std::nullopt;
    }
}

struct ImageShape {
    int axes = 0;
    std::array<LONGLONG, 3> size{0, 0, 0};
};

ImageShape shapeOf(fitsfile* file, int& status) {
    ImageShape shape;
    fits_get_img_dim(file, &shape.axes, &status);
    if (status == 0 && shape.axes >= 2 && shape.axes <= 3)
        fits_get_img_sizell(file, shape.axes, shape.size.data(), &status);
    return shape;
}

bool holdsFrames(const ImageShape& shape) {
    return (shape.axes == 2 || shape.axes == 3) && shape.size[0] > 0 && shape.size[1] > 0 &&
           (shape.axes == 2 || shape.size[2] > 0);
}

QString hduKind(int hduType) {
    switch (hduType) {
    case ASCII_TBL:
        return QStringLiteral("a text table");
    case BINARY_TBL:
        return QStringLiteral("a binary table");
    default:
        return QStringLiteral("an image");
    }
}

// The HDU to read (1-based, as cfitsio counts), or the reason there is none.
struct ChosenHdu {
    int number = 0;
    QString error;
};

ChosenHdu chooseHdu(fitsfile* file, const FitsInput& input, const QString& name) {
    int count = 0, status = 0;
    fits_get_num_hdus(file, &count, &status);
    if (status != 0 || count < 1)
        return {0, QStringLiteral("\"%1\" could not be read as FITS: %2.")
                       .arg(name, fitsStatusText(status))};
    if (input.hdu) {
        if (*input.hdu >= count)
            return {0, QStringLiteral("\"%1\" has %2 HDU(s), numbered 0 to %3; there is no HDU "
                                      "%4.")
                           .arg(shown(input.file))
                           .arg(count)
                           .arg(count - 1)
                           .arg(*input.hdu)};
        return {*input.hdu + 1, {}};
    }
    for (int number = 1; number <= count; ++number) {
        int hduType = 0;
        if (fits_movabs_hdu(file, number, &hduType, &status) != 0)
            return {0, QStringLiteral("\"%1\": HDU %2 could not be read: %3.")
                           .arg(name)
                           .arg(number - 1)
                           .arg(fitsStatusText(status))};
        if (hduType == IMAGE_HDU && holdsFrames(shapeOf(file, status)) && status == 0)
            return {number, {}};
        status = 0;
    }
    return {0, QStringLiteral("\"%1\" holds no image of 2 or 3 axes in any of its %2 HDU(s).")
                   .arg(name)
                   .arg(count)};
}

// The bytes of one element of a variable-length column of typecode
// (negative, as cfitsio gives it): the least, for a bound that never refuses
// a sound file.
std::uint64_t elementBytes(int typecode) {
    switch (std::abs(typecode)) {
    case TSHORT:
    case TUSHORT:
        return 2;
    case TINT32BIT:
    case TFLOAT:
        return 4;
    case TLONGLONG:
    case TDOUBLE:
    case TCOMPLEX:
    case TDBLCOMPLEX:
        return 8;
    default:
        return 1;
    }
}

// Whether every tile of a tile-compressed image lies within the bytes the
// HDU holds in the file: cfitsio sets aside what a tile's descriptor claims
// before it reads it. The table's rows are the tiles; its variable-length
// cells point into the heap after them.
bool tilesFit(fitsfile* file, std::uint64_t available, int& status) {
    LONGLONG rows = 0, rowBytes = 0, heapStart = 0;
    int columns = 0;
    fits_get_num_rowsll(file, &rows, &status);
    fits_get_num_cols(file, &columns, &status);
    fits_read_key(file, TLONGLONG, "NAXIS1", &rowBytes, nullptr, &status);
    if (status != 0 || rows < 0 || rowBytes < 0)
        return false;
    std::uint64_t tableBytes = 0;
    if (__builtin_mul_overflow(std::uint64_t(rows), std::uint64_t(rowBytes), &tableBytes) ||
        tableBytes > available)
        return false;
    heapStart = LONGLONG(tableBytes);
    int missing = 0;
    fits_read_key(file, TLONGLONG, "THEAP", &heapStart, nullptr, &missing);
    if (heapStart < 0 || std::uint64_t(heapStart) > available)
        return false;
    for (int column = 1; column <= columns; ++column) {
        int typecode = 0;
        LONGLONG repeat = 0, width = 0;
        fits_get_coltypell(file, column, &typecode, &repeat, &width, &status);
        if (status != 0)
            return false;
        if (typecode >= 0)
            continue;
        const std::uint64_t element = elementBytes(typecode);
        for (LONGLONG row = 1; row <= rows; ++row) {
            LONGLONG length = 0, offset = 0;
            if (fits_read_descriptll(file, column, row, &length, &offset, &status) != 0 ||
                length < 0 || offset < 0)
                return false;
            std::uint64_t bytes = 0, end = 0;
            if (__builtin_mul_overflow(std::uint64_t(length), element, &bytes) ||
                __builtin_add_overflow(std::uint64_t(heapStart) + std::uint64_t(offset), bytes,
                                       &end) ||
                end > available)
                return false;
        }
    }
    return true;
}

// Why the image cannot be what its header says, from what the file holds;
// empty when it can.
// Whether the gzip stream of one tile ends, and within `limit` bytes once
// inflated. cfitsio inflates a tile into a buffer it grows until the stream
// ends: a stream cut short makes it grow that buffer without end. Inflated
// here into a small buffer, counted and dropped.
bool gzipStreamEnds(const std::vector<unsigned char>& packed, std::uint64_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 32) != Z_OK) // gzip or zlib, as the header says
        return false;
    std::array<unsigned char, 1 << 16> scratch{};
    stream.next_in = const_cast<unsigned char*>(packed.data());
    stream.avail_in = uInt(packed.size());
    std::uint64_t inflated = 0;
    int result = Z_OK;
    while (result == Z_OK && inflated <= limit) {
        stream.next_out = scratch.data();
        stream.avail_out = uInt(scratch.size());
        result = inflate(&stream, Z_NO_FLUSH);
        inflated += scratch.size() - stream.avail_out;
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            break; // the input ran out before the stream's end
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END && inflated <= limit;
}

// Whether every gzip-compressed tile of the image (all of them with
// ZCMPTYPE GZIP_1 or GZIP_2, and those in a GZIP_COMPRESSED_DATA column)
// inflates to its end within the image's bytes. The tiles are known to lie
// within the file.
bool gzipTilesEnd(fitsfile* file, std::uint64_t imageBytes, int& status) {
    char method[FLEN_VALUE] = {};
    int missing = 0;
    fits_read_key(file, TSTRING, "ZCMPTYPE", method, nullptr, &missing);
    const bool gzipImage = missing == 0 && QByteArray(method).startsWith("GZIP_");
    LONGLONG rows = 0;
    int columns = 0;
    fits_get_num_rowsll(file, &rows, &status);
    fits_get_num_cols(file, &columns, &status);
    for (int column = 1; status == 0 && column <= columns; ++column) {
        char name[FLEN_VALUE] = {};
        char keyword[FLEN_KEYWORD] = {};
        int noName = 0;
        fits_make_keyn("TTYPE", column, keyword, &noName);
        fits_read_key(file, TSTRING, keyword, name, nullptr, &noName);
        const QByteArray label(name);
        if (!(label == "GZIP_COMPRESSED_DATA" || (gzipImage && label == "COMPRESSED_DATA")))
            continue;
        int typecode = 0;
        LONGLONG repeat = 0, width = 0;
        fits_get_coltypell(file, column, &typecode, &repeat, &width, &status);
        if (status != 0 || typecode != -TBYTE)
            continue; // cfitsio inflates bytes only
        std::vector<unsigned char> packed;
        for (LONGLONG row = 1; row <= rows; ++row) {
            LONGLONG length = 0, offset = 0;
            if (fits_read_descriptll(file, column, row, &length, &offset, &status) != 0)
                return false;
            if (length == 0)
                continue; // an empty cell: the tile is stored another way
            packed.resize(std::size_t(length));
            int anyNull = 0;
            if (fits_read_col(file, TBYTE, column, row, 1, length, nullptr, packed.data(), &anyNull,
                              &status) != 0 ||
                !gzipStreamEnds(packed, imageBytes))
                return false;
        }
    }
    return status == 0;
}

QString sizeProblem(fitsfile* file, const QString& name, std::uint64_t imageBytes, int& status) {
    LONGLONG headerStart = 0, dataStart = 0, dataEnd = 0;
    fits_get_hduaddrll(file, &headerStart, &dataStart, &dataEnd, &status);
    const LONGLONG fileSize = file->Fptr->logfilesize; // after gzip decompression
    if (status != 0 || dataStart < 0 || dataStart > fileSize)
        return QStringLiteral("\"%1\" is truncated or damaged: its image starts beyond the end "
                              "of the file.")
            .arg(name);
    int compressed = fits_is_compressed_image(file, &status);
    const std::uint64_t available =
        std::uint64_t(std::max(std::min(dataEnd, fileSize), dataStart) - dataStart);
    if (!compressed && imageBytes > available)
        return QStringLiteral("\"%1\" is cut short: its image needs %2 bytes, the file holds %3 "
                              "after the header.")
            .arg(name)
            .arg(imageBytes)
            .arg(available);
    if (compressed && imageBytes / MaxExpansion > available)
        return QStringLiteral("\"%1\" is damaged: its image of %2 bytes cannot come from %3 "
                              "bytes of compressed data (at most %4 times as much).")
            .arg(name)
            .arg(imageBytes)
            .arg(available)
            .arg(MaxExpansion);
    if (compressed && !tilesFit(file, available, status)) {
        status = 0;
        return QStringLiteral("\"%1\" is damaged: its compressed tiles lie beyond the data the "
                              "file holds for them.")
            .arg(name);
    }
    if (compressed && !gzipTilesEnd(file, imageBytes, status)) {
        status = 0;
        fits_clear_errmsg();
        return QStringLiteral("\"%1\" is damaged: a gzip-compressed tile of its image is cut "
                              "short or holds more than the image.")
            .arg(name);
    }
    return {};
}

} // namespace

void FitsCloser::operator()(fitsfile* file) const {
    int status = 0;
    fits_close_file(file, &status);
    if (status != 0)
        fits_clear_errmsg();
}

bool looksLikeFits(const QByteArray& head) {
    return head.startsWith(FitsStart);
}

bool isFitsFile(const QString& file) {
    const QByteArray head = headOf(file, int(FitsStart.size()));
    return looksLikeFits(head) ||
           (isGzip(head) && looksLikeFits(gunzippedHead(file, int(FitsStart.size()))));
}

QString fitsName(const FitsInput& input) {
    return input.hdu ? QStringLiteral("%1[%2]").arg(shown(input.file)).arg(*input.hdu)
                     : shown(input.file);
}

QString fitsStatusText(int status) {
    std::array<char, FLEN_STATUS + 1> text{};
    fits_get_errstatus(status, text.data());
    return QString::fromLatin1(text.data()).trimmed();
}

OpenedFitsImage openFitsImage(const FitsInput& input, std::size_t maxSamples) {
    const QString name = fitsName(input);
    const QFileInfo info(input.file);
    if (!info.isFile())
        return failure(QStringLiteral("\"%1\" does not exist.").arg(shown(input.file)));
    if (!info.isReadable())
        return failure(QStringLiteral("\"%1\" cannot be read: permission denied.").arg(name));
    // cfitsio decompresses a gzip file into memory as it opens it, as large
    // as the trailer says.
    if (isGzip(headOf(input.file, 2))) {
        const auto stated = gzipStatedSize(input.file);
        if (!stated || *stated / MaxExpansion > std::uint64_t(info.size()))
            return failure(QStringLiteral("\"%1\" is damaged: its gzip data cannot hold what it "
                                          "claims (%2 bytes from %3).")
                               .arg(name)
                               .arg(stated.value_or(0))
                               .arg(info.size()));
    }

    if (const QString fault = dangerousCard(input.file, isGzip(headOf(input.file, 2)));
        !fault.isEmpty())
        return failure(QStringLiteral("\"%1\" is damaged: %2.").arg(name, fault));

    fitsfile* raw = nullptr;
    int status = 0;
    // The disk-file call takes the name as it is: cfitsio's extended syntax
    // (filters, "!" to overwrite, URLs) never applies to a user's file.
    fits_open_diskfile(&raw, QFile::encodeName(input.file).constData(), READONLY, &status);
    FitsHandle file(raw);
    if (status != 0)
        return failure(QStringLiteral("\"%1\" could not be read as FITS: %2.")
                           .arg(name, fitsStatusText(status)));

    const ChosenHdu chosen = chooseHdu(file.get(), input, name);
    if (!chosen.error.isEmpty())
        return failure(chosen.error);
    int hduType = 0;
    if (fits_movabs_hdu(file.get(), chosen.number, &hduType, &status) != 0)
        return failure(QStringLiteral("\"%1\": HDU %2 could not be read: %3.")
                           .arg(name)
                           .arg(chosen.number - 1)
                           .arg(fitsStatusText(status)));
    if (hduType != IMAGE_HDU)
        return failure(QStringLiteral("\"%1\" is %2, not an image.").arg(name, hduKind(hduType)));
    if (!headerIsWellFormed(file.get(), status))
        return failure(QStringLiteral("\"%1\" is damaged: its header holds a card that is not "
                                      "a FITS keyword.")
                           .arg(name));
    const ImageShape shape = shapeOf(file.get(), status);
    if (status != 0)
        return failure(QStringLiteral("\"%1\": the image's header could not be read: %2.")
                           .arg(name, fitsStatusText(status)));
    if (shape.axes != 2 && shape.axes != 3)
        return failure(QStringLiteral("\"%1\" has %2 axes; frames need 2 (columns x rows) or 3 "
                                      "(a cube of frames).")
                           .arg(name)
                           .arg(shape.axes));
    if (!holdsFrames(shape))
        return failure(QStringLiteral("\"%1\" is empty (%2 x %3 x %4).")
                           .arg(name)
                           .arg(shape.size[0])
                           .arg(shape.size[1])
                           .arg(shape.axes == 3 ? shape.size[2] : 1));
    const LONGLONG width = shape.size[0], height = shape.size[1];
    const LONGLONG frames = shape.axes == 3 ? shape.size[2] : 1;
    if (std::uint64_t(width) > maxSamples / std::uint64_t(height) ||
        frames > std::numeric_limits<int>::max())
        return failure(QStringLiteral("\"%1\" is too large: frames of %2 x %3 samples are taken "
                                      "up to %4 samples.")
                           .arg(name)
                           .arg(width)
                           .arg(height)
                           .arg(maxSamples));

    int storedType = 0, equivalentType = 0;
    fits_get_img_type(file.get(), &storedType, &status);
    fits_get_img_equivtype(file.get(), &equivalentType, &status);
    const auto mapping = mappingOf(equivalentType);
    if (status != 0 || !mapping)
        return failure(
            QStringLiteral("\"%1\" cannot be read as frames: its values are %2 "
                           "(BITPIX %3), which no frame type holds in full.")
                .arg(name, status != 0 ? fitsStatusText(status) : QStringLiteral("64-bit integers"))
                .arg(storedType));
    std::uint64_t imageBytes = 0;
    if (__builtin_mul_overflow(std::uint64_t(width) * std::uint64_t(height) *
                                   std::uint64_t(std::abs(storedType) / 8),
                               std::uint64_t(frames), &imageBytes))
        imageBytes = std::numeric_limits<std::uint64_t>::max();
    if (QString problem = sizeProblem(file.get(), name, imageBytes, status); !problem.isEmpty())
        return failure(problem);
    FitsImage image{std::move(file), chosen.number - 1, int(width),       int(height),
                    int(frames),     mapping->type,     mapping->readType};
    return {std::move(image), {}};
}

} // namespace rowshift
