#include "frame/FitsFrameSource.h"

#include <array>
#include <optional>

namespace rowshift {

namespace {

// BZERO and BSCALE of 8- and 16-bit integers, applied in float32 as numpy
// does when astropy reads such an image (a product, then a sum, each rounded
// to float32): the frames are those Python users see, bit for bit. cfitsio
// would compute in double and round once, which differs in the last bit.
struct Float32Scaling {
    float scale = 1;
    float zero = 0;
};

std::optional<Float32Scaling> float32Scaling(const FitsImage& image) {
    fitsfile* file = image.file.get();
    int stored = 0, status = 0;
    fits_get_img_type(file, &stored, &status);
    const int compressed = fits_is_compressed_image(file, &status);
    if (status != 0 || compressed || image.type != SampleType::Float32 ||
        (stored != BYTE_IMG && stored != SHORT_IMG))
        return std::nullopt;
    double scale = 1, zero = 0;
    fits_read_key(file, TDOUBLE, "BSCALE", &scale, nullptr, &status);
    status = 0;
    fits_read_key(file, TDOUBLE, "BZERO", &zero, nullptr, &status);
    status = 0;
    // From here on cfitsio hands over the stored integers.
    if (fits_set_bscale(file, 1.0, 0.0, &status) != 0) {
        fits_clear_errmsg();
        return std::nullopt;
    }
    return Float32Scaling{float(scale), float(zero)};
}

void applyScaling(Frame& frame, Float32Scaling scaling) {
    for (float& value : frame.samples<float>()) {
        const float product = value * scaling.scale;
        value = product + scaling.zero;
    }
}

// Whether a band of rows is read without the rest of the frame: always from
// a plain file (or a gzip one, which cfitsio holds in memory), and from a
// tile-compressed image whose tiles are one row high (fpack's default);
// taller tiles would be decompressed again for every band they reach into.
bool readsRowBands(const FitsImage& image) {
    fitsfile* file = image.file.get();
    int status = 0;
    const int compressed = fits_is_compressed_image(file, &status);
    if (status != 0) {
        fits_clear_errmsg();
        return false;
    }
    if (!compressed)
        return true;
    // ZTILE2, the tiles' rows; one when the header leaves it out.
    long tileRows = 1;
    fits_read_key(file, TLONG, "ZTILE2", &tileRows, nullptr, &status);
    if (status == KEY_NO_EXIST)
        status = 0;
    if (status != 0) {
        fits_clear_errmsg();
        return false;
    }
    return tileRows == 1;
}

class FitsFrameSource final : public FrameSource {
public:
    FitsFrameSource(QString name, FitsImage image)
        : m_name(std::move(name)), m_image(std::move(image)), m_scaling(float32Scaling(m_image)),
          m_readsRowBands(readsRowBands(m_image)) {}

    QString name() const override { return m_name; }
    int frameCount() const override { return m_image.frames; }

    FrameRead read(int index) override {
        FrameRead result;
        if (index < 0 || index >= m_image.frames) {
            result.error = QStringLiteral("\"%1\" holds %2 frame(s); there is no frame %3.")
                               .arg(m_name)
                               .arg(m_image.frames)
                               .arg(index);
            return result;
        }
        Frame frame(m_image.width, m_image.height, m_image.type);
        if (QString problem = readRows(index, 0, frame); !problem.isEmpty()) {
            result.error = problem;
            return result;
        }
        result.frame = std::move(frame);
        return result;
    }

    std::optional<FrameShape> shapeOfRowBands() override {
        if (!m_readsRowBands)
            return std::nullopt;
        return FrameShape{m_image.width, m_image.height, m_image.type};
    }

    QString readRowBand(int index, int firstRow, Frame& rows) override {
        if (!m_readsRowBands || rows.width() != m_image.width || rows.type() != m_image.type)
            return FrameSource::readRowBand(index, firstRow, rows);
        if (index < 0 || index >= m_image.frames || firstRow < 0 || rows.height() < 1 ||
            rows.height() > m_image.height - firstRow)
            return QStringLiteral("\"%1\" has no rows %2 to %3 in frame %4.")
                .arg(m_name)
                .arg(firstRow)
                .arg(firstRow + rows.height() - 1)
                .arg(index);
        return readRows(index, firstRow, rows);
    }

private:
    // Rows firstRow .. firstRow + rows.height() - 1 of frame `index`, which
    // are one run of samples in the image.
    QString readRows(int index, int firstRow, Frame& rows) {
        std::array<LONGLONG, 3> first{1, LONGLONG(firstRow) + 1, LONGLONG(index) + 1};
        int status = 0;
        fits_read_pixll(m_image.file.get(), m_image.readType, first.data(),
                        LONGLONG(rows.sampleCount()), nullptr, rows.bytes().data(), nullptr,
                        &status);
        if (status != 0) {
            fits_clear_errmsg();
            return QStringLiteral("\"%1\": frame %2 could not be read: %3; the file is "
                                  "truncated or damaged.")
                .arg(m_name)
                .arg(index)
                .arg(fitsStatusText(status));
        }
        if (m_scaling)
            applyScaling(rows, *m_scaling);
        return {};
    }

    QString m_name;
    FitsImage m_image;
    std::optional<Float32Scaling> m_scaling;
    bool m_readsRowBands = false;
};

} // namespace

OpenedFrameSource openFitsFrameSource(const FitsInput& input, std::size_t maxSamples) {
    OpenedFitsImage opened = openFitsImage(input, maxSamples);
    if (!opened.ok())
        return {nullptr, opened.error};
    return {std::make_unique<FitsFrameSource>(fitsName(input), std::move(opened.image)), {}};
}

} // namespace rowshift
