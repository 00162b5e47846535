#include "frame/Hdf5FrameSource.h"

#include "frame/Hdf5Library.h"
#include "frame/NexusData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace rowshift {

namespace {

// The chunk cache holds the chunks that cover one frame, up to this much, so
// that chunks deeper than one frame are read from the file once.
constexpr hsize_t MaxChunkCache = hsize_t(128) << 20;

// The frame type of a stored type, and the memory type HDF5 converts to.
struct SampleMapping {
    SampleType type = SampleType::UInt8;
    hid_t memoryType = H5I_INVALID_HID;
    QString problem;
};

SampleMapping sampleMapping(hid_t storedType) {
    const H5T_class_t typeClass = H5Tget_class(storedType);
    const std::size_t size = H5Tget_size(storedType);
    if (typeClass == H5T_FLOAT)
        return {SampleType::Float32, H5T_NATIVE_FLOAT, {}};
    if (typeClass != H5T_INTEGER)
        return {SampleType::UInt8, H5I_INVALID_HID,
                QStringLiteral("it holds values that are not numbers (%1)")
                    .arg(typeClass == H5T_STRING     ? QStringLiteral("text")
                         : typeClass == H5T_COMPOUND ? QStringLiteral("records")
                         : typeClass == H5T_ENUM     ? QStringLiteral("named values")
                         : typeClass == H5T_ARRAY    ? QStringLiteral("arrays")
                                                     : QStringLiteral("another kind"))};
    const bool isSigned = H5Tget_sign(storedType) == H5T_SGN_2;
    if (size == 1 && !isSigned)
        return {SampleType::UInt8, H5T_NATIVE_UINT8, {}};
    if (size == 2 && !isSigned)
        return {SampleType::UInt16, H5T_NATIVE_UINT16, {}};
    if (size <= 4 && isSigned)
        return {SampleType::Int32, H5T_NATIVE_INT32, {}};
    if (size == 4)
        return {SampleType::UInt32, H5T_NATIVE_UINT32, {}};
    return {SampleType::UInt8, H5I_INVALID_HID,
            QStringLiteral("it holds %1-bit integers, which no frame type holds in full (the "
                           "largest are 32-bit)")
                .arg(size * 8)};
}

// The chunk cache, on the dataset access list `access`, for reading frame
// after frame. Chunks deeper than one frame are kept until every frame in
// them was read: a cache for the chunks that cover one frame (within the
// limit). Chunks of one frame are read once each: no cache at all, so that
// HDF5 reads them straight into the frame instead of copying them through it.
void setChunkCache(hid_t dataset, hid_t access, int rank, const std::array<hsize_t, 3>& dims,
                   std::size_t sampleBytes) {
    const Handle creation(H5Dget_create_plist(dataset), H5Pclose);
    if (!creation.valid() || H5Pget_layout(creation.id()) != H5D_CHUNKED)
        return;
    std::array<hsize_t, 3> chunk{1, 1, 1}; // frames, rows, columns, as dims
    if (H5Pget_chunk(creation.id(), rank, chunk.data() + (3 - rank)) != rank ||
        std::find(chunk.begin(), chunk.end(), hsize_t(0)) != chunk.end())
        return;
    if (chunk[0] == 1) {
        H5Pset_chunk_cache(access, H5D_CHUNK_CACHE_NSLOTS_DEFAULT, 0, H5D_CHUNK_CACHE_W0_DEFAULT);
        return;
    }
    auto across = [&](std::size_t d) { return (dims[d] + chunk[d] - 1) / chunk[d] * chunk[d]; };
    hsize_t bytes = std::min<hsize_t>(sampleBytes * chunk[0], MaxChunkCache);
    bytes = std::min(bytes * across(1), MaxChunkCache);
    bytes = std::min(bytes * across(2), MaxChunkCache);
    H5Pset_chunk_cache(access, 12421, std::size_t(bytes), 1.0);
}

// The names of the dataset's filters that this HDF5 library cannot decode.
QString missingFilters(hid_t dataset) {
    const Handle creation(H5Dget_create_plist(dataset), H5Pclose);
    if (!creation.valid())
        return {};
    QStringList missing;
    const int count = H5Pget_nfilters(creation.id());
    for (int i = 0; i < count; ++i) {
        unsigned flags = 0, config = 0;
        std::size_t values = 0;
        std::array<char, 128> name{};
        const H5Z_filter_t filter = H5Pget_filter2(creation.id(), unsigned(i), &flags, &values,
                                                   nullptr, name.size(), name.data(), &config);
        if (filter >= 0 && H5Zfilter_avail(filter) <= 0)
            missing << QStringLiteral("%1 (filter %2)")
                           .arg(QString::fromUtf8(name.data()).trimmed())
                           .arg(filter);
    }
    return missing.join(QStringLiteral(", "));
}

bool storedWithoutFilters(hid_t dataset) {
    const Handle creation(H5Dget_create_plist(dataset), H5Pclose);
    return creation.valid() && H5Pget_nfilters(creation.id()) == 0;
}

// Why a contiguous dataset cannot hold what its shape claims (its data
// reach beyond the end of the file); empty when it can. Checked before a
// frame's memory is set aside. A dataset never written holds no storage and
// reads as its fill value, as HDF5 means it to; chunked datasets read
// unwritten chunks the same way, and their chunks are checked by HDF5 as
// they are read.
QString contiguousDataProblem(hid_t dataset, const QString& name, hsize_t claimedBytes) {
    const Handle creation(H5Dget_create_plist(dataset), H5Pclose);
    if (!creation.valid() || H5Pget_layout(creation.id()) != H5D_CONTIGUOUS)
        return {};
    const haddr_t offset = H5Dget_offset(dataset);
    // The file that holds the dataset: an external link leads to another.
    const Handle file(H5Iget_file_id(dataset), H5Fclose);
    hsize_t fileSize = 0;
    if (offset == HADDR_UNDEF || !file.valid() || H5Fget_filesize(file.id(), &fileSize) < 0)
        return {};
    if (offset <= fileSize && claimedBytes <= fileSize - offset)
        return {};
    return QStringLiteral("\"%1\" is cut short: its data need %2 bytes from byte %3, the file "
                          "has %4.")
        .arg(name)
        .arg(claimedBytes)
        .arg(offset)
        .arg(fileSize);
}

// One dataset of a source: a 2-D one is one frame, a 3-D one as many
// frames as its first axis.
struct DatasetPart {
    Handle dataset;
    int rank = 2;
    int frames = 1;
    // Kept between reads (closed with the dataset, under the lock).
    Handle fileSpace;
};

// Frames of one dataset, or of several datasets of one file read one after
// the other as one series (a detector's master file that links the files
// of its data, data_000001, data_000002 ...).
class Hdf5FrameSource final : public FrameSource {
public:
    Hdf5FrameSource(QString name, Handle file, std::vector<DatasetPart> parts,
                    SampleMapping mapping, int height, int width)
        : m_name(std::move(name)), m_file(std::move(file)), m_parts(std::move(parts)),
          m_mapping(mapping), m_height(height), m_width(width) {
        for (const DatasetPart& part : m_parts)
            m_frames += part.frames;
    }

    ~Hdf5FrameSource() override {
        const Hdf5Lock lock;
        m_memorySpace = {};
        m_parts.clear();
        m_file = {};
    }

    QString name() const override { return m_name; }
    int frameCount() const override { return m_frames; }

    FrameRead read(int index) override {
        FrameRead result;
        result.error = readInto(index, result.frame);
        return result;
    }

    QString readInto(int index, Frame& frame) override {
        if (index < 0 || index >= m_frames)
            return QStringLiteral("\"%1\" has no frame %2.").arg(m_name).arg(index);
        // Every sample is overwritten by the read: a frame of the right
        // size and type is reused as it is.
        if (frame.width() != m_width || frame.height() != m_height ||
            frame.type() != m_mapping.type)
            frame = Frame(m_width, m_height, m_mapping.type);
        const Hdf5Lock lock;
        if (!readSamples(index, frame)) {
            frame = {};
            return damagedFrame(index);
        }
        return {};
    }

    std::optional<FrameShape> shapeOfRowBands() override {
        if (!m_readsRowBands)
            return std::nullopt;
        return FrameShape{m_width, m_height, m_mapping.type};
    }

    QString readRowBand(int index, int firstRow, Frame& rows) override {
        if (!m_readsRowBands || rows.width() != m_width || rows.type() != m_mapping.type)
            return FrameSource::readRowBand(index, firstRow, rows);
        if (index < 0 || index >= m_frames || firstRow < 0 || rows.height() < 1 ||
            rows.height() > m_height - firstRow)
            return QStringLiteral("\"%1\" has no rows %2 to %3 in frame %4.")
                .arg(m_name)
                .arg(firstRow)
                .arg(firstRow + rows.height() - 1)
                .arg(index);
        const Hdf5Lock lock;
        if (!readSamples(index, rows, firstRow))
            return damagedFrame(index);
        return {};
    }

    // Set when every dataset is stored without filters: a band of rows is
    // then read from the file alone. A compressed chunk would be
    // decompressed whole for every band.
    void setReadsRowBands(bool reads) { m_readsRowBands = reads; }

private:
    QString damagedFrame(int index) const {
        return QStringLiteral("\"%1\": frame %2 could not be read: the file is truncated or "
                              "damaged.")
            .arg(m_name)
            .arg(index);
    }

    // Rows firstRow .. firstRow + frame.height() - 1 of frame `index`.
    // The lock must be held. The dataspaces are made once and kept: a
    // frame read in bands of rows is thousands of reads.
    bool readSamples(int index, Frame& frame, int firstRow = 0) {
        std::size_t at = 0;
        while (index >= m_parts[at].frames)
            index -= m_parts[at++].frames;
        DatasetPart& part = m_parts[at];
        if (!part.fileSpace.valid())
            part.fileSpace = Handle(H5Dget_space(part.dataset.id()), H5Sclose);
        if (!m_memorySpace.valid() || m_memoryRows != frame.height()) {
            const std::array<hsize_t, 2> memoryDims{hsize_t(frame.height()), hsize_t(m_width)};
            m_memorySpace = Handle(H5Screate_simple(2, memoryDims.data(), nullptr), H5Sclose);
            m_memoryRows = frame.height();
        }
        const std::array<hsize_t, 3> start{hsize_t(index), hsize_t(firstRow), 0};
        const std::array<hsize_t, 3> count{1, hsize_t(frame.height()), hsize_t(m_width)};
        const std::size_t skip = part.rank == 3 ? 0 : 1; // a 2-D dataset has no frame axis
        if (!part.fileSpace.valid() || !m_memorySpace.valid() ||
            H5Sselect_hyperslab(part.fileSpace.id(), H5S_SELECT_SET, start.data() + skip, nullptr,
                                count.data() + skip, nullptr) < 0)
            return false;
        return H5Dread(part.dataset.id(), m_mapping.memoryType, m_memorySpace.id(),
                       part.fileSpace.id(), H5P_DEFAULT, frame.bytes().data()) >= 0;
    }

    QString m_name;
    Handle m_file;
    std::vector<DatasetPart> m_parts;
    SampleMapping m_mapping;
    int m_frames = 0;
    int m_height;
    int m_width;
    bool m_readsRowBands = false;
    Handle m_memorySpace;
    int m_memoryRows = 0;
};

OpenedFrameSource failure(QString message) {
    return {nullptr, std::move(message)};
}

} // namespace

namespace {

// One dataset of `file` checked and opened for reading frame after frame:
// its shape into `dims` (frames, rows, columns), its samples' mapping.
struct OpenedPart {
    DatasetPart part;
    std::array<hsize_t, 3> dims{1, 1, 1};
    SampleMapping mapping;
    bool withoutFilters = false;
    QString error;
};

OpenedPart openPart(hid_t file, const QString& shownFile, const QString& dataset,
                    std::size_t maxSamples) {
    const QString name = shownFile + QLatin1Char(':') + dataset;
    OpenedPart opened;
    auto fail = [&](QString message) {
        opened.error = std::move(message);
        return std::move(opened);
    };
    const QByteArray datasetPath = dataset.toUtf8();
    // H5Oopen and H5Iget_type rather than H5Oget_info: the same calls in
    // every HDF5 version since 1.8. An external link whose file is missing
    // fails here too.
    const Handle object(H5Oopen(file, datasetPath.constData(), H5P_DEFAULT), H5Oclose);
    if (!object.valid()) {
        if (H5Lexists(file, datasetPath.constData(), H5P_DEFAULT) > 0)
            return fail(QStringLiteral("\"%1\": \"%2\" cannot be followed (a link to a file "
                                       "that is missing or damaged).")
                            .arg(shownFile, dataset));
        return fail(QStringLiteral("\"%1\" has no dataset \"%2\".").arg(shownFile, dataset));
    }
    if (const H5I_type_t type = H5Iget_type(object.id()); type != H5I_DATASET)
        return fail(QStringLiteral("\"%1\": \"%2\" is %3, not a dataset.")
                        .arg(shownFile, dataset,
                             type == H5I_GROUP ? QStringLiteral("a group")
                                               : QStringLiteral("a named type")));
    Handle data(H5Dopen2(file, datasetPath.constData(), H5P_DEFAULT), H5Dclose);
    if (!data.valid())
        return fail(QStringLiteral("\"%1\": the dataset could not be opened; the file is "
                                   "truncated or damaged.")
                        .arg(name));

    const Handle space(H5Dget_space(data.id()), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.id()) : -1;
    if (rank < 0)
        return fail(QStringLiteral("\"%1\": the dataset's shape could not be read; the file "
                                   "is truncated or damaged.")
                        .arg(name));
    if (rank != 2 && rank != 3)
        return fail(QStringLiteral("\"%1\" has %2 dimensions; frames need 2 (rows x columns) "
                                   "or 3 (frames x rows x columns).")
                        .arg(name)
                        .arg(rank));
    std::array<hsize_t, 3>& dims = opened.dims;
    H5Sget_simple_extent_dims(space.id(), dims.data() + (3 - rank), nullptr);
    const hsize_t frames = dims[0], height = dims[1], width = dims[2];
    if (frames == 0 || height == 0 || width == 0)
        return fail(QStringLiteral("\"%1\" is empty (%2 x %3 x %4).")
                        .arg(name)
                        .arg(frames)
                        .arg(height)
                        .arg(width));
    if (height > hsize_t(maxSamples) / width || frames > hsize_t(std::numeric_limits<int>::max()))
        return fail(QStringLiteral("\"%1\" is too large: frames of %2 x %3 samples are taken "
                                   "up to %4 samples.")
                        .arg(name)
                        .arg(width)
                        .arg(height)
                        .arg(maxSamples));

    const Handle storedType(H5Dget_type(data.id()), H5Tclose);
    opened.mapping = sampleMapping(storedType.id());
    if (!opened.mapping.problem.isEmpty())
        return fail(QStringLiteral("\"%1\" cannot be read as frames: %2.")
                        .arg(name, opened.mapping.problem));
    if (const QString missing = missingFilters(data.id()); !missing.isEmpty())
        return fail(QStringLiteral("\"%1\" is compressed with %2, which this HDF5 library "
                                   "cannot decode.")
                        .arg(name, missing));

    if (QString problem = contiguousDataProblem(
            data.id(), name, frames * height * width * H5Tget_size(storedType.id()));
        !problem.isEmpty())
        return fail(problem);

    // Opened again with a chunk cache that fits how it is read.
    const Handle datasetAccess(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    setChunkCache(data.id(), datasetAccess.id(), rank, dims, sampleSize(opened.mapping.type));
    Handle cached(H5Dopen2(file, datasetPath.constData(), datasetAccess.id()), H5Dclose);
    if (cached.valid())
        data = std::move(cached);
    opened.withoutFilters = storedWithoutFilters(data.id());
    opened.part.dataset = std::move(data);
    opened.part.rank = rank;
    opened.part.frames = int(frames);
    return opened;
}

} // namespace

OpenedFrameSource openHdf5FrameSource(const QString& file, const QString& dataset,
                                      std::size_t maxSamples) {
    return openHdf5FrameSeries(file, QStringList{dataset}, maxSamples);
}

OpenedFrameSource openHdf5FrameSeries(const QString& file, const QStringList& datasets,
                                      std::size_t maxSamples) {
    const QString shownFile = QDir::toNativeSeparators(file);
    const QString name =
        datasets.size() == 1
            ? shownFile + QLatin1Char(':') + datasets.front()
            : QStringLiteral("%1:%2 ... %3").arg(shownFile, datasets.front(), datasets.back());
    if (datasets.isEmpty())
        return failure(QStringLiteral("\"%1\": no dataset named.").arg(shownFile));
    const Hdf5Lock lock;
    QString error;
    Handle opened = openHdf5ForReading(file, error);
    if (!opened.valid())
        return failure(error);
    std::vector<DatasetPart> parts;
    std::optional<OpenedPart> first;
    bool withoutFilters = true;
    qint64 frames = 0;
    for (const QString& dataset : datasets) {
        OpenedPart part = openPart(opened.id(), shownFile, dataset, maxSamples);
        if (!part.error.isEmpty())
            return failure(part.error);
        if (first && (part.dims[1] != first->dims[1] || part.dims[2] != first->dims[2] ||
                      part.mapping.type != first->mapping.type))
            return failure(QStringLiteral("\"%1\": \"%2\" holds frames of %3 x %4 %5, and "
                                          "\"%6\" of %7 x %8 %9; one series needs one kind.")
                               .arg(shownFile, datasets.front())
                               .arg(first->dims[2])
                               .arg(first->dims[1])
                               .arg(QLatin1String(sampleTypeName(first->mapping.type)), dataset)
                               .arg(part.dims[2])
                               .arg(part.dims[1])
                               .arg(QLatin1String(sampleTypeName(part.mapping.type))));
        frames += part.part.frames;
        if (frames > std::numeric_limits<int>::max())
            return failure(
                QStringLiteral("\"%1\" holds more frames than can be counted.").arg(name));
        withoutFilters = withoutFilters && part.withoutFilters;
        parts.push_back(std::move(part.part));
        if (!first) {
            first = std::move(part);
            first->part = {};
        }
    }
    auto source =
        std::make_unique<Hdf5FrameSource>(name, std::move(opened), std::move(parts), first->mapping,
                                          int(first->dims[1]), int(first->dims[2]));
    source->setReadsRowBands(withoutFilters);
    return {std::move(source), {}};
}

Hdf5DatasetList frameDatasets(const QString& file) {
    FrameDatasetWalk walk = walkFrameDatasets(file);
    Hdf5DatasetList list;
    list.error = walk.error;
    if (walk.ok())
        for (const FrameDatasetShape& dataset : walk.datasets)
            list.datasets << dataset.path;
    return list;
}

} // namespace rowshift
