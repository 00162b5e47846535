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

class FitsFrameSource final : public FrameSource {
public:
    FitsFrameSource(QString name, FitsImage image)
        : m_name(std::move(name)), m_image(std::move(image)), m_scaling(float32Scaling(m_image)) {}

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
        std::array<LONGLONG, 3> first{1, 1, LONGLONG(index) + 1};
        int status = 0;
        fits_read_pixll(m_image.file.get(), m_image.readType, first.data(),
                        LONGLONG(frame.sampleCount()), nullptr, frame.bytes().data(), nullptr,
                        &status);
        if (status != 0) {
            fits_clear_errmsg();
            result.error = QStringLiteral("\"%1\": frame %2 could not be read: %3; the file is "
                                          "truncated or damaged.")
                               .arg(m_name)
                               .arg(index)
                               .arg(fitsStatusText(status));
            return result;
        }
        if (m_scaling)
            applyScaling(frame, *m_scaling);
        result.frame = std::move(frame);
        return result;
    }

private:
    QString m_name;
    FitsImage m_image;
    std::optional<Float32Scaling> m_scaling;
};

} // namespace

OpenedFrameSource openFitsFrameSource(const FitsInput& input, std::size_t maxSamples) {
    OpenedFitsImage opened = openFitsImage(input, maxSamples);
    if (!opened.ok())
        return {nullptr, opened.error};
    return {std::make_unique<FitsFrameSource>(fitsName(input), std::move(opened.image)), {}};
}

} // namespace rowshift
