#include "frame/TiffFrameSource.h"

#include "frame/TiffMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRgb>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace rowshift {

namespace {

QString shown(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

// How the samples of one page are laid out, once checked.
struct PageLayout {
    int width = 0;
    int height = 0;
    SampleType type = SampleType::UInt8;
    bool tiled = false;
    bool throughRgba = false; // colour read as its grey level
};

std::optional<SampleType> sampleTypeFor(uint16_t format, uint16_t bits) {
    if (format == SAMPLEFORMAT_UINT && bits == 8)
        return SampleType::UInt8;
    if (format == SAMPLEFORMAT_UINT && bits == 16)
        return SampleType::UInt16;
    if (format == SAMPLEFORMAT_UINT && bits == 32)
        return SampleType::UInt32;
    if (format == SAMPLEFORMAT_INT && bits == 32)
        return SampleType::Int32;
    if (format == SAMPLEFORMAT_IEEEFP && bits == 32)
        return SampleType::Float32;
    return std::nullopt;
}

QString sampleFormatText(uint16_t format, uint16_t bits) {
    switch (format) {
    case SAMPLEFORMAT_UINT:
        return QStringLiteral("%1-bit unsigned integer samples").arg(bits);
    case SAMPLEFORMAT_INT:
        return QStringLiteral("%1-bit signed integer samples").arg(bits);
    case SAMPLEFORMAT_IEEEFP:
        return QStringLiteral("%1-bit floating-point samples").arg(bits);
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP:
        return QStringLiteral("complex samples");
    default:
        break;
    }
    return QStringLiteral("%1-bit samples of format %2").arg(bits).arg(format);
}

// The most a page's decoded data may be per byte of its strips or tiles in
// the file: what each coder can expand to at most (deflate ~1032 to 1,
// LZW's longest strings ~1300 to 1, PackBits 64 to 1), and a generous bound
// for coders without a small one (ZSTD, LZMA, JPEG ...). A header claiming
// more is damaged: refused before libtiff or Qt sets memory aside for it.
std::uint64_t maxExpansion(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        return 1032;
    case COMPRESSION_LZW:
        return 1400;
    default:
        return 65536;
    }
}

// Why the current page cannot hold what its header claims, from its strip
// or tile table and the file's size; empty when it can.
QString capacityProblem(TIFF* tiff, std::uint64_t fileSize, const QString& where) {
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samplesPerPixel = 1;
    uint32_t height = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint64_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    // libtiff's sizes are 0 when they overflow: then the page claims too much.
    const std::uint64_t pieceBytes =
        tiled ? std::uint64_t(TIFFTileSize64(tiff)) : std::uint64_t(TIFFScanlineSize64(tiff));
    std::uint64_t decoded = 0;
    const std::uint64_t rowsOrTiles =
        tiled ? pieces
              : std::uint64_t(height) * (planar == PLANARCONFIG_SEPARATE ? samplesPerPixel : 1);
    const bool overflow =
        pieceBytes == 0 || __builtin_mul_overflow(pieceBytes, rowsOrTiles, &decoded);
    // Every strip or tile of a page takes at least a byte of the file.
    if (pieces > fileSize)
        return QStringLiteral("%1 is damaged: it claims %2 %3, more than the file's %4 bytes.")
            .arg(where)
            .arg(pieces)
            .arg(tiled ? QStringLiteral("tiles") : QStringLiteral("strips"))
            .arg(fileSize);
    std::uint64_t stored = 0;
    for (std::uint64_t piece = 0; piece < pieces; ++piece) {
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, uint32_t(piece));
        const std::uint64_t bytes = TIFFGetStrileByteCount(tiff, uint32_t(piece));
        if (offset > fileSize || bytes > fileSize - offset)
            return QStringLiteral("%1 is cut short or damaged: its %2 %3 lies beyond the end of "
                                  "the file (%4 bytes).")
                .arg(where, tiled ? QStringLiteral("tile") : QStringLiteral("strip"))
                .arg(piece)
                .arg(fileSize);
        stored += bytes;
    }
    const std::uint64_t expansion = maxExpansion(compression);
    if (!overflow && decoded / expansion <= stored)
        return {};
    const QString needed = overflow ? QStringLiteral("more than 2^64") : QString::number(decoded);
    if (compression == COMPRESSION_NONE)
        return QStringLiteral("%1 is cut short: its pixels need %2 bytes, the file holds %3 for "
                              "them.")
            .arg(where, needed)
            .arg(stored);
    return QStringLiteral("%1 is damaged: its pixels need %2 bytes, more than its %3 bytes of "
                          "compressed data can hold (%4 at most).")
        .arg(where, needed)
        .arg(stored)
        .arg(stored * expansion);
}

// The rows of the current page's strips, and of its tiles.
uint32_t rowsPerStrip(TIFF* tiff, int height) {
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    return std::clamp<uint32_t>(rows, 1, uint32_t(height));
}

uint32_t tileHeight(TIFF* tiff) {
    uint32_t rows = 0;
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows);
    return rows;
}

const QString SupportedSamples =
    QStringLiteral("frames hold one uint8, uint16, int32, uint32 or float32 sample per pixel");

class TiffFrameSource final : public FrameSource {
public:
    TiffFrameSource(QString fileName, ColourImages colour, std::size_t maxSamples)
        : m_fileName(std::move(fileName)), m_colour(colour), m_maxSamples(maxSamples) {}

    // Opens the file and checks the first page; an empty string on success.
    QString open();

    QString name() const override { return m_fileName; }
    int frameCount() const override { return m_pageCount; }
    bool isSingleColourImage() const { return m_singleColourImage; }
    FrameRead read(int index) override;
    std::optional<FrameShape> shapeOfRowBands() override;
    QString readRowBand(int index, int firstRow, Frame& rows) override;

private:
    QString where(int index) const {
        return QStringLiteral("\"%1\", page %2").arg(shown(m_fileName)).arg(index + 1);
    }
    QString libtiffSays() const {
        return m_messages.firstError.isEmpty() ? QStringLiteral("the data is damaged")
                                               : m_messages.firstError;
    }
    bool goToPage(int index);
    std::variant<PageLayout, QString> layoutOfPage(int index);
    QString readSamples(const PageLayout& layout, Frame& frame);
    QString checkRows(const PageLayout& layout);
    QString readStrips(const PageLayout& layout, Frame& frame);
    QString readStrip(uint32_t strip, uint32_t top, uint32_t rows, std::size_t rowBytes,
                      std::byte* into);
    QString readTiles(const PageLayout& layout, Frame& frame);
    QString readTileRow(const PageLayout& layout, uint32_t top, std::size_t rowBytes,
                        std::byte* into);
    QString readGreyOfColour(const PageLayout& layout, Frame& frame);
    QString goToBandPage(int index);
    QString readBlockIntoCache(const PageLayout& layout, uint32_t block, uint32_t top,
                               uint32_t rows, std::size_t rowBytes);

    QString m_fileName;
    ColourImages m_colour;
    std::size_t m_maxSamples;
    qint64 m_fileSize = 0;
    TiffMessages m_messages; // before m_tiff: libtiff reports to it until it is closed
    TiffHandle m_tiff;
    int m_pageCount = 0;
    int m_page = 0; // the page libtiff is on
    bool m_singleColourImage = false;

    // Bands of rows: the frames' shape once every page was found alike
    // (empty when they are not, unset until asked), the page the bands
    // come from and its layout, and the strip or row of tiles last decoded,
    // which the next band's first rows usually come from.
    std::optional<std::optional<FrameShape>> m_bandShape;
    int m_bandPage = -1;
    PageLayout m_bandLayout;
    std::vector<std::byte> m_block;
    long long m_cachedBlock = -1;  // of m_bandPage; -1: none
    std::vector<std::byte> m_tile; // one tile, decoded
};

// A page in colour (RGB, a palette), which Qt reads as the colour image it is.
bool isColourPage(TIFF* tiff) {
    uint16_t samplesPerPixel = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    return samplesPerPixel >= 3 || photometric == PHOTOMETRIC_RGB ||
           photometric == PHOTOMETRIC_PALETTE;
}

QString TiffFrameSource::open() {
    const QFileInfo info(m_fileName);
    if (!info.exists())
        return QStringLiteral("\"%1\" does not exist.").arg(shown(m_fileName));
    if (!info.isFile())
        return QStringLiteral("\"%1\" is not a file.").arg(shown(m_fileName));
    m_fileSize = info.size();
    // "m": read with read(2), not through a memory map, so that a file cut
    // short while it is read gives an error rather than a bus error.
    const TiffOptions options = tiffOptionsFor(m_messages);
    m_tiff.reset(TIFFOpenExt(QFile::encodeName(m_fileName).constData(), "rm", options.get()));
    if (!m_tiff)
        return QStringLiteral("\"%1\" could not be read as a TIFF: %2.")
            .arg(shown(m_fileName), libtiffSays());
    // A colour stack stays refused by name rather than have its first page
    // corrected alone, and so does a page that cannot hold what it claims.
    const bool colourPage =
        isColourPage(m_tiff.get()) &&
        capacityProblem(m_tiff.get(), std::uint64_t(m_fileSize), where(0)).isEmpty();
    const tdir_t pages = TIFFNumberOfDirectories(m_tiff.get());
    m_singleColourImage = colourPage && pages == 1;
    if (pages == 0 || pages > tdir_t(std::numeric_limits<int>::max()))
        return QStringLiteral("\"%1\" holds no readable page: %2.")
            .arg(shown(m_fileName), libtiffSays());
    // libtiff stops counting at a page it cannot reach (a file cut short)
    // and says so only through its error handler: fewer frames than the
    // file holds would pass silently for the whole series.
    if (!m_messages.firstError.isEmpty())
        return QStringLiteral("\"%1\" is truncated or damaged after page %2: %3.")
            .arg(shown(m_fileName))
            .arg(pages)
            .arg(m_messages.firstError);
    m_pageCount = int(pages);
    // Counting the pages walked the file; back to the first.
    if (!goToPage(0))
        return QStringLiteral("%1 could not be read: %2.").arg(where(0), libtiffSays());
    const auto layout = layoutOfPage(0);
    if (const QString* problem = std::get_if<QString>(&layout))
        return *problem;
    return {};
}

bool TiffFrameSource::goToPage(int index) {
    if (index == m_page && TIFFCurrentDirectory(m_tiff.get()) == tdir_t(index))
        return true;
    // The next page is one step on; any other is found from the start.
    const bool ok = m_page >= 0 && index == m_page + 1
                        ? TIFFReadDirectory(m_tiff.get()) == 1
                        : TIFFSetDirectory(m_tiff.get(), tdir_t(index)) == 1;
    m_page = ok ? index : -1;
    return ok;
}

std::variant<PageLayout, QString> TiffFrameSource::layoutOfPage(int index) {
    TIFF* tiff = m_tiff.get();
    const auto refuse = [&](const QString& what) {
        return QStringLiteral("%1: %2 are not supported; %3.")
            .arg(where(index), what, SupportedSamples);
    };
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samplesPerPixel = 1, format = SAMPLEFORMAT_UINT, orientation = 1;
    uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;

    PageLayout layout;
    if (width == 0 || height == 0)
        return QStringLiteral("%1 is empty (%2 x %3 pixels).")
            .arg(where(index))
            .arg(width)
            .arg(height);
    if (std::uint64_t(width) * height > m_maxSamples || width > uint32_t(INT32_MAX) ||
        height > uint32_t(INT32_MAX))
        return QStringLiteral("%1 is %2 x %3 pixels; frames of more than %4 samples are not "
                              "read.")
            .arg(where(index))
            .arg(width)
            .arg(height)
            .arg(m_maxSamples);
    layout.width = int(width);
    layout.height = int(height);
    layout.tiled = TIFFIsTiled(tiff) != 0;
    if (!TIFFIsCODECConfigured(compression))
        return QStringLiteral("%1: its compression (TIFF compression %2) is not supported.")
            .arg(where(index))
            .arg(compression);
    if (QString problem = capacityProblem(tiff, std::uint64_t(m_fileSize), where(index));
        !problem.isEmpty())
        return problem;

    const bool grey =
        samplesPerPixel == 1 && (!hasPhotometric || photometric == PHOTOMETRIC_MINISBLACK);
    if (!grey) {
        const QString what =
            samplesPerPixel > 1
                ? QStringLiteral("%1 samples per pixel (a colour image)").arg(samplesPerPixel)
                : QStringLiteral("pixels of photometric interpretation %1 (not grey levels)")
                      .arg(photometric);
        if (m_colour == ColourImages::Refuse)
            return refuse(what);
        char reason[1024] = {};
        if (!TIFFRGBAImageOK(tiff, reason))
            return QStringLiteral("%1: %2 cannot be read as grey levels: %3.")
                .arg(where(index), what, QString::fromLocal8Bit(reason));
        layout.throughRgba = true;
        return layout;
    }
    const auto type = sampleTypeFor(format, bits);
    if (!type)
        return refuse(sampleFormatText(format, bits));
    layout.type = *type;
    if (orientation != ORIENTATION_TOPLEFT)
        return QStringLiteral("%1: orientation %2 is not supported; frames are stored top row "
                              "first, left to right (orientation 1).")
            .arg(where(index))
            .arg(orientation);
    return layout;
}

FrameRead TiffFrameSource::read(int index) {
    FrameRead result;
    if (index < 0 || index >= m_pageCount) {
        result.error = QStringLiteral("\"%1\" has %2 pages; there is no page %3.")
                           .arg(shown(m_fileName))
                           .arg(m_pageCount)
                           .arg(index + 1);
        return result;
    }
    m_messages.firstError.clear();
    if (!goToPage(index)) {
        result.error = QStringLiteral("%1 could not be read: %2.").arg(where(index), libtiffSays());
        return result;
    }
    const auto layout = layoutOfPage(index);
    if (const QString* problem = std::get_if<QString>(&layout)) {
        result.error = *problem;
        return result;
    }
    const PageLayout& page = std::get<PageLayout>(layout);
    Frame frame(page.width, page.height, page.throughRgba ? SampleType::UInt8 : page.type);
    if (QString problem = readSamples(page, frame); !problem.isEmpty()) {
        result.error = problem;
        return result;
    }
    result.frame = std::move(frame);
    return result;
}

QString TiffFrameSource::readSamples(const PageLayout& layout, Frame& frame) {
    if (layout.throughRgba)
        return readGreyOfColour(layout, frame);
    if (QString problem = checkRows(layout); !problem.isEmpty())
        return problem;
    return layout.tiled ? readTiles(layout, frame) : readStrips(layout, frame);
}

// libtiff's own idea of a row must be the frame's, and its tiles must be
// tiles we can place, or the copies would run past a row.
QString TiffFrameSource::checkRows(const PageLayout& layout) {
    TIFF* tiff = m_tiff.get();
    const std::size_t sample = sampleSize(layout.type);
    if (TIFFScanlineSize64(tiff) != std::uint64_t(layout.width) * sample)
        return QStringLiteral("%1: its rows are not %2 samples of %3 bytes each.")
            .arg(where(m_page))
            .arg(layout.width)
            .arg(sample);
    if (!layout.tiled)
        return {};
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const std::uint64_t tileSamples = std::uint64_t(tileWidth) * tileHeight;
    if (tileWidth == 0 || tileHeight == 0 || tileSamples > m_maxSamples ||
        std::uint64_t(TIFFTileSize64(tiff)) != tileSamples * sample)
        return QStringLiteral("%1: its tiles of %2 x %3 pixels are not supported.")
            .arg(where(m_page))
            .arg(tileWidth)
            .arg(tileHeight);
    return {};
}

// Strip `strip`, rows top .. top + rows - 1, decoded into `into`.
QString TiffFrameSource::readStrip(uint32_t strip, uint32_t top, uint32_t rows,
                                   std::size_t rowBytes, std::byte* into) {
    const tmsize_t wanted = tmsize_t(rows * rowBytes);
    if (TIFFReadEncodedStrip(m_tiff.get(), strip, into, wanted) != wanted)
        return QStringLiteral("%1: rows %2 to %3 could not be read: %4.")
            .arg(where(m_page))
            .arg(top)
            .arg(top + rows - 1)
            .arg(libtiffSays());
    return {};
}

QString TiffFrameSource::readStrips(const PageLayout& layout, Frame& frame) {
    const uint32_t stripRows = rowsPerStrip(m_tiff.get(), layout.height);
    const std::size_t rowBytes = frame.rowBytes();
    std::byte* const samples = frame.bytes().data();
    // Each strip decodes straight into its rows of the frame.
    for (uint32_t strip = 0, top = 0; top < uint32_t(layout.height); ++strip, top += stripRows) {
        const uint32_t rows = std::min(stripRows, uint32_t(layout.height) - top);
        if (QString problem = readStrip(strip, top, rows, rowBytes, samples + top * rowBytes);
            !problem.isEmpty())
            return problem;
    }
    return {};
}

// The tiles across the page whose top row is `top`, their rows within the
// page into `into`, rows of `rowBytes`. checkRows() passed.
QString TiffFrameSource::readTileRow(const PageLayout& layout, uint32_t top, std::size_t rowBytes,
                                     std::byte* into) {
    TIFF* tiff = m_tiff.get();
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const std::size_t sample = sampleSize(layout.type);
    const std::size_t tileRowBytes = tileWidth * sample;
    m_tile.resize(std::size_t(TIFFTileSize64(tiff)));
    for (uint32_t left = 0; left < uint32_t(layout.width); left += tileWidth) {
        const ttile_t index = TIFFComputeTile(tiff, left, top, 0, 0);
        if (TIFFReadEncodedTile(tiff, index, m_tile.data(), tmsize_t(m_tile.size())) < 0)
            return QStringLiteral("%1: the tile at column %2, row %3 could not be read: %4.")
                .arg(where(m_page))
                .arg(left)
                .arg(top)
                .arg(libtiffSays());
        // Tiles at the right and bottom edges reach beyond the frame.
        const uint32_t rows = std::min(tileHeight, uint32_t(layout.height) - top);
        const std::size_t columnBytes = std::min(tileWidth, uint32_t(layout.width) - left) * sample;
        for (uint32_t row = 0; row < rows; ++row)
            std::memcpy(into + row * rowBytes + left * sample, m_tile.data() + row * tileRowBytes,
                        columnBytes);
    }
    return {};
}

QString TiffFrameSource::readTiles(const PageLayout& layout, Frame& frame) {
    const uint32_t rowsPerTile = tileHeight(m_tiff.get());
    for (uint32_t top = 0; top < uint32_t(layout.height); top += rowsPerTile)
        if (QString problem = readTileRow(layout, top, frame.rowBytes(),
                                          frame.bytes().data() + top * frame.rowBytes());
            !problem.isEmpty())
            return problem;
    return {};
}

std::optional<FrameShape> TiffFrameSource::shapeOfRowBands() {
    if (m_bandShape)
        return *m_bandShape;
    // Bands have one shape for the whole input: every page must have the
    // first's. A page that cannot be read leaves the input to be read a
    // frame at a time, which names it as it always did.
    m_bandShape = std::optional<FrameShape>();
    std::optional<FrameShape> shape;
    for (int page = 0; page < m_pageCount; ++page) {
        if (!goToPage(page))
            return std::nullopt;
        const auto layout = layoutOfPage(page);
        const PageLayout* pageLayout = std::get_if<PageLayout>(&layout);
        if (!pageLayout || pageLayout->throughRgba || !checkRows(*pageLayout).isEmpty())
            return std::nullopt;
        const FrameShape pageShape{pageLayout->width, pageLayout->height, pageLayout->type};
        if (shape && (shape->width != pageShape.width || shape->height != pageShape.height ||
                      shape->type != pageShape.type))
            return std::nullopt;
        shape = pageShape;
    }
    m_bandShape = shape;
    return shape;
}

// The page bands are read from, its layout checked once.
QString TiffFrameSource::goToBandPage(int index) {
    if (index == m_bandPage && index == m_page)
        return {};
    m_bandPage = -1;
    m_cachedBlock = -1;
    if (!goToPage(index))
        return QStringLiteral("%1 could not be read: %2.").arg(where(index), libtiffSays());
    const auto layout = layoutOfPage(index);
    if (const QString* problem = std::get_if<QString>(&layout))
        return *problem;
    const PageLayout& page = std::get<PageLayout>(layout);
    const FrameShape& shape = **m_bandShape;
    if (page.throughRgba || page.width != shape.width || page.height != shape.height ||
        page.type != shape.type)
        return QStringLiteral("%1 changed while it was read: its pages are no longer alike.")
            .arg(where(index));
    if (QString problem = checkRows(page); !problem.isEmpty())
        return problem;
    m_bandPage = index;
    m_bandLayout = page;
    return {};
}

// Strip or row of tiles `block` (rows top .. top + rows - 1) of the band
// page, decoded whole into m_block.
QString TiffFrameSource::readBlockIntoCache(const PageLayout& layout, uint32_t block, uint32_t top,
                                            uint32_t rows, std::size_t rowBytes) {
    if (m_cachedBlock == (long long)block)
        return {};
    m_cachedBlock = -1;
    m_block.resize(std::size_t(rows) * rowBytes);
    QString problem = layout.tiled ? readTileRow(layout, top, rowBytes, m_block.data())
                                   : readStrip(block, top, rows, rowBytes, m_block.data());
    if (problem.isEmpty())
        m_cachedBlock = block;
    return problem;
}

QString TiffFrameSource::readRowBand(int index, int firstRow, Frame& rows) {
    const std::optional<FrameShape> shape = shapeOfRowBands();
    if (!shape || rows.width() != shape->width || rows.type() != shape->type)
        return FrameSource::readRowBand(index, firstRow, rows);
    if (index < 0 || index >= m_pageCount || firstRow < 0 || rows.height() < 1 ||
        rows.height() > shape->height - firstRow)
        return QStringLiteral("\"%1\" has no rows %2 to %3 on page %4.")
            .arg(shown(m_fileName))
            .arg(firstRow)
            .arg(firstRow + rows.height() - 1)
            .arg(index + 1);
    m_messages.firstError.clear();
    if (QString problem = goToBandPage(index); !problem.isEmpty())
        return problem;
    const PageLayout& layout = m_bandLayout;
    // The band's rows come from strips (or rows of tiles) of blockRows
    // rows: those wholly inside the band decode straight into it, the one
    // or two it shares with its neighbours through m_block, where the next
    // band finds them again.
    const uint32_t blockRows =
        layout.tiled ? tileHeight(m_tiff.get()) : rowsPerStrip(m_tiff.get(), layout.height);
    const std::size_t rowBytes = rows.rowBytes();
    const auto begin = uint32_t(firstRow), end = uint32_t(firstRow + rows.height());
    for (uint32_t block = begin / blockRows; block * blockRows < end; ++block) {
        const uint32_t top = block * blockRows;
        const uint32_t bottom = std::min(top + blockRows, uint32_t(layout.height));
        const uint32_t from = std::max(top, begin), to = std::min(bottom, end);
        std::byte* const into = rows.bytes().data() + (from - begin) * rowBytes;
        if (!layout.tiled && from == top && to == bottom && m_cachedBlock != (long long)block) {
            if (QString problem = readStrip(block, top, bottom - top, rowBytes, into);
                !problem.isEmpty())
                return problem;
            continue;
        }
        if (QString problem = readBlockIntoCache(layout, block, top, bottom - top, rowBytes);
            !problem.isEmpty())
            return problem;
        std::memcpy(into, m_block.data() + (from - top) * rowBytes, (to - from) * rowBytes);
    }
    return {};
}

QString TiffFrameSource::readGreyOfColour(const PageLayout& layout, Frame& frame) {
    std::vector<uint32_t> raster(frame.sampleCount());
    if (!TIFFReadRGBAImageOriented(m_tiff.get(), uint32_t(layout.width), uint32_t(layout.height),
                                   raster.data(), ORIENTATION_TOPLEFT, 0))
        return QStringLiteral("%1 could not be read: %2.").arg(where(m_page), libtiffSays());
    auto grey = frame.samples<std::uint8_t>();
    for (std::size_t i = 0; i < raster.size(); ++i) {
        const uint32_t abgr = raster[i];
        grey[i] =
            std::uint8_t(qGray(int(TIFFGetR(abgr)), int(TIFFGetG(abgr)), int(TIFFGetB(abgr))));
    }
    return {};
}

} // namespace

QString tiffCapacityProblem(const QString& fileName) {
    TiffMessages messages;
    const TiffOptions options = tiffOptionsFor(messages);
    const TiffHandle tiff(
        TIFFOpenExt(QFile::encodeName(fileName).constData(), "rm", options.get()));
    if (!tiff)
        return {};
    return capacityProblem(tiff.get(), std::uint64_t(QFileInfo(fileName).size()),
                           QStringLiteral("\"%1\", page 1").arg(shown(fileName)));
}

bool looksLikeTiff(const QByteArray& head) {
    return head.startsWith(QByteArrayLiteral("II*\0")) ||
           head.startsWith(QByteArrayLiteral("MM\0*")) ||
           head.startsWith(QByteArrayLiteral("II+\0")) ||
           head.startsWith(QByteArrayLiteral("MM\0+"));
}

OpenedFrameSource openTiffFrameSource(const QString& fileName, ColourImages colour,
                                      std::size_t maxSamples) {
    auto source = std::make_unique<TiffFrameSource>(fileName, colour, maxSamples);
    if (QString problem = source->open(); !problem.isEmpty())
        return OpenedFrameSource{nullptr, problem,
                                 colour == ColourImages::Refuse && source->isSingleColourImage()};
    return OpenedFrameSource{std::move(source), QString()};
}

} // namespace rowshift
