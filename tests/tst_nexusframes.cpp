#include "TestMain.h"

#include "frame/FrameSource.h"
#include "frame/FrameWriter.h"
#include "frame/NexusData.h"
#include "frame/MaskFile.h"
#include "frame/NexusMask.h"
#include "pipeline/SpectrumRequest.h"

#include <QTemporaryDir>

#include <hdf5.h>

#include <cstdint>
#include <vector>

using namespace rowshift;

namespace {

constexpr hsize_t Width = 64, Height = 24;

// Frames in which a frame or a row out of place shows, yet runs of equal
// samples that every compression shrinks (a chunk that does not shrink is
// stored as it is, and its decoding would go untested).
std::vector<Frame> testFrames(int count, int first = 0) {
    std::vector<Frame> frames;
    for (int index = first; index < first + count; ++index) {
        Frame frame(int(Width), int(Height), SampleType::UInt16);
        auto samples = frame.samples<std::uint16_t>();
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::uint16_t(1000 * index + i / 8);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<std::uint16_t> samplesOf(const std::vector<Frame>& frames) {
    std::vector<std::uint16_t> samples;
    for (const Frame& frame : frames)
        for (std::uint16_t value : frame.samples<std::uint16_t>())
            samples.push_back(value);
    return samples;
}

// A filter as detector software sets it: its number and its values.
struct Filter {
    H5Z_filter_t id = 0; // 0: none
    std::vector<unsigned> values;
};

class File {
public:
    explicit File(const QString& path)
        : m_id(H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT,
                         H5P_DEFAULT)) {}
    ~File() {
        if (m_id >= 0)
            H5Fclose(m_id);
    }
    hid_t id() const { return m_id; }

    // A group (and those on its way) with an NX_class and other text
    // attributes.
    void group(const char* path, const char* nxClass,
               std::vector<std::pair<const char*, const char*>> attributes = {}) {
        hid_t group = H5Oopen(m_id, path, H5P_DEFAULT);
        if (group < 0) {
            const hid_t links = H5Pcreate(H5P_LINK_CREATE);
            H5Pset_create_intermediate_group(links, 1);
            group = H5Gcreate2(m_id, path, links, H5P_DEFAULT, H5P_DEFAULT);
            H5Pclose(links);
        }
        if (nxClass)
            attributes.emplace_back("NX_class", nxClass);
        for (const auto& [name, value] : attributes)
            textAttribute(group, name, value);
        H5Oclose(group);
    }

    // uint16 frames, one chunk a frame when filtered.
    bool frames(const char* path, const std::vector<Frame>& frames, const Filter& filter = {}) {
        const std::vector<hsize_t> dims{hsize_t(frames.size()), Height, Width};
        const std::vector<hsize_t> chunk{1, Height, Width};
        const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
        if (filter.id != 0) {
            H5Pset_chunk(creation, 3, chunk.data());
            if (filter.id == H5Z_FILTER_DEFLATE)
                H5Pset_deflate(creation, 4);
            else
                H5Pset_filter(creation, filter.id, H5Z_FLAG_OPTIONAL, filter.values.size(),
                              filter.values.data());
        }
        const bool written = write(path, dims, creation, samplesOf(frames).data());
        H5Pclose(creation);
        return written;
    }

    // Zeros, but for the samples at the indices `ones`.
    bool numbers(const char* path, const std::vector<hsize_t>& dims,
                 const std::vector<std::size_t>& ones = {}) {
        std::size_t count = 1;
        for (hsize_t size : dims)
            count *= size;
        std::vector<std::uint16_t> samples(count);
        for (std::size_t index : ones)
            samples[index] = 1;
        return write(path, dims, H5P_DEFAULT, samples.data());
    }

private:
    bool write(const char* path, const std::vector<hsize_t>& dims, hid_t creation,
               const void* samples) {
        const hid_t links = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(links, 1);
        const hid_t space = H5Screate_simple(int(dims.size()), dims.data(), nullptr);
        const hid_t dataset =
            H5Dcreate2(m_id, path, H5T_STD_U16LE, space, links, creation, H5P_DEFAULT);
        const bool written = dataset >= 0 && H5Dwrite(dataset, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL,
                                                      H5P_DEFAULT, samples) >= 0;
        if (dataset >= 0)
            H5Dclose(dataset);
        H5Sclose(space);
        H5Pclose(links);
        return written;
    }

    static void textAttribute(hid_t object, const char* name, const char* value) {
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, std::strlen(value));
        const hid_t space = H5Screate(H5S_SCALAR);
        const hid_t attribute = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attribute, type, value);
        H5Aclose(attribute);
        H5Sclose(space);
        H5Tclose(type);
    }

    hid_t m_id;
};

std::vector<Frame> readAll(const QString& input) {
    OpenedFrameSource opened = openFrameSource(input);
    if (!opened.ok()) {
        qWarning("%s", qPrintable(opened.error));
        return {};
    }
    std::vector<Frame> frames;
    for (int index = 0; index < opened.source->frameCount(); ++index) {
        FrameRead read = opened.source->read(index);
        if (!read.ok()) {
            qWarning("%s", qPrintable(read.error));
            return {};
        }
        frames.push_back(std::move(read.frame));
    }
    return frames;
}

// The frames written as a TIFF and read back: what the HDF5 file must give.
std::vector<Frame> asTiff(const QString& path, const std::vector<Frame>& frames) {
    QString error;
    auto writer = TiffFrameWriter::open(path, error);
    for (const Frame& frame : frames)
        if (!writer || !writer->addFrame(frame).isEmpty())
            return {};
    return writer->commit().isEmpty() ? readAll(path) : std::vector<Frame>{};
}

QString errorOf(const QString& input) {
    return openFrameSource(input).error;
}

} // namespace

class NexusFramesTest : public QObject {
    Q_OBJECT
private slots:
    // libblosc keeps its context in globals that only blosc_destroy frees,
    // and the blosc filter plugin never calls it. The HDF5 library unloads
    // its plugins at exit, and the leak checker, running later, then finds
    // that context with nothing pointing at it. Keeping the library (and so
    // the plugin) loaded to the end lets it see the context as held. This
    // must come before the first HDF5 call.
    void initTestCase() { H5dont_atexit(); }

    // The compressions of detector files, through the HDF5 library's own
    // filter plugins, give what the same frames give as a TIFF.
    void compressedFramesReadAsTiff_data() {
        QTest::addColumn<int>("filter");
        QTest::addColumn<std::vector<unsigned>>("values");
        QTest::newRow("gzip") << int(H5Z_FILTER_DEFLATE) << std::vector<unsigned>{};
        QTest::newRow("LZF (h5py)") << 32000 << std::vector<unsigned>{};
        QTest::newRow("bitshuffle + LZ4 (Eiger, Jungfrau)") << 32008 << std::vector<unsigned>{0, 2};
        QTest::newRow("LZ4") << 32004 << std::vector<unsigned>{0};
        QTest::newRow("blosc") << 32001 << std::vector<unsigned>{0, 0, 0, 0, 5, 1, 1};
        QTest::newRow("bzip2") << 307 << std::vector<unsigned>{9};
    }
    void compressedFramesReadAsTiff() {
        QFETCH(int, filter);
        QFETCH(std::vector<unsigned>, values);
        QTemporaryDir dir;
        const std::vector<Frame> frames = testFrames(3);
        {
            File file(dir.filePath(QStringLiteral("c.h5")));
            QVERIFY(file.frames("/entry/data/data", frames, {H5Z_filter_t(filter), values}));
        }
        const std::vector<Frame> expected = asTiff(dir.filePath(QStringLiteral("c.tif")), frames);
        QCOMPARE(expected.size(), frames.size());
        QCOMPARE(readAll(dir.filePath(QStringLiteral("c.h5:/entry/data/data"))), expected);
        // Named alone, the file's only frames.
        QCOMPARE(readAll(dir.filePath(QStringLiteral("c.h5"))), expected);
    }

    // A master file linking its data files is one series over all of them,
    // in the order of their numbers, whatever order the links were made in;
    // a data file missing is named, not skipped.
    void masterFileIsOneSeries() {
        QTemporaryDir dir;
        const std::vector<Frame> first = testFrames(2), second = testFrames(3, 2);
        const Filter bitshuffle{32008, {0, 2}};
        {
            File part(dir.filePath(QStringLiteral("scan_data_000001.h5")));
            QVERIFY(part.frames("/entry/data/data", first, bitshuffle));
        }
        {
            File part(dir.filePath(QStringLiteral("scan_data_000002.h5")));
            QVERIFY(part.frames("/entry/data/data", second, bitshuffle));
        }
        {
            File master(dir.filePath(QStringLiteral("scan_master.h5")));
            master.group("/entry", "NXentry");
            master.group("/entry/data", "NXdata");
            QVERIFY(H5Lcreate_external("scan_data_000002.h5", "/entry/data/data", master.id(),
                                       "/entry/data/data_000002", H5P_DEFAULT, H5P_DEFAULT) >= 0);
            QVERIFY(H5Lcreate_external("scan_data_000001.h5", "/entry/data/data", master.id(),
                                       "/entry/data/data_000001", H5P_DEFAULT, H5P_DEFAULT) >= 0);
            master.group("/entry/instrument/detector", "NXdetector");
            QVERIFY(master.numbers("/entry/instrument/detector/pixel_mask", {Height, Width}));
        }
        std::vector<Frame> all = first;
        all.insert(all.end(), second.begin(), second.end());
        const std::vector<Frame> expected = asTiff(dir.filePath(QStringLiteral("all.tif")), all);
        QCOMPARE(expected.size(), std::size_t(5));
        // From another working folder: links are found beside the master.
        const QString master = dir.filePath(QStringLiteral("scan_master.h5"));
        QCOMPARE(readAll(master), expected);
        QCOMPARE(readAll(master + QStringLiteral(":/entry/data")), expected);
        // The detector's mask beside the data, for the frames' size only.
        const NexusMaskRead mask = readNexusPixelMask(
            master, QStringLiteral("/entry/data/data_000001"), int(Width), int(Height));
        QVERIFY2(mask.ok() && mask.mask, qPrintable(mask.error));
        QCOMPARE(mask.path, QStringLiteral("/entry/instrument/detector/pixel_mask"));
        QCOMPARE(mask.mask->width(), int(Width));
        const NexusMaskRead wrongSize = readNexusPixelMask(
            master, QStringLiteral("/entry/data/data_000001"), int(Width) + 1, int(Height));
        QVERIFY2(wrongSize.error.contains(QStringLiteral("pixel_mask")),
                 qPrintable(wrongSize.error));

        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("scan_data_000002.h5"))));
        const QString error = errorOf(master);
        QVERIFY2(error.contains(QStringLiteral("HDF5")) &&
                     error.contains(QStringLiteral("/entry/data/data_000002")) &&
                     error.contains(QStringLiteral("scan_master.h5")),
                 qPrintable(error));
    }

    // A virtual dataset made of two files reads as one.
    void virtualDatasetReadsAsOne() {
        QTemporaryDir dir;
        const std::vector<Frame> first = testFrames(2), second = testFrames(2, 2);
        for (const auto& [name, frames] : {std::pair{"a.h5", first}, std::pair{"b.h5", second}}) {
            File part(dir.filePath(QLatin1String(name)));
            QVERIFY(part.frames("/data", frames));
        }
        {
            File file(dir.filePath(QStringLiteral("vds.h5")));
            const std::array<hsize_t, 3> dims{4, Height, Width}, partDims{2, Height, Width};
            const hid_t space = H5Screate_simple(3, dims.data(), nullptr);
            const hid_t source = H5Screate_simple(3, partDims.data(), nullptr);
            const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
            for (hsize_t part = 0; part < 2; ++part) {
                const std::array<hsize_t, 3> start{2 * part, 0, 0};
                H5Sselect_hyperslab(space, H5S_SELECT_SET, start.data(), nullptr, partDims.data(),
                                    nullptr);
                H5Pset_virtual(creation, space, part == 0 ? "a.h5" : "b.h5", "/data", source);
            }
            H5Sselect_all(space);
            const hid_t dataset = H5Dcreate2(file.id(), "/frames", H5T_STD_U16LE, space,
                                             H5P_DEFAULT, creation, H5P_DEFAULT);
            QVERIFY(dataset >= 0);
            H5Dclose(dataset);
            H5Pclose(creation);
            H5Sclose(source);
            H5Sclose(space);
        }
        std::vector<Frame> all = first;
        all.insert(all.end(), second.begin(), second.end());
        QCOMPARE(readAll(dir.filePath(QStringLiteral("vds.h5"))),
                 asTiff(dir.filePath(QStringLiteral("all.tif")), all));
    }

    // A file named alone: NeXus's default, else its only frames, else a
    // refusal that lists what could be frames; every message says HDF5.
    void fileNamedAlone_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("found"); // the dataset read, or words of the refusal
        QTest::newRow("default down to the signal") << "default"
                                                    << "/entry/results/frames";
        QTest::newRow("the only frames") << "only"
                                         << "/scan/images";
        QTest::newRow("several, no default")
            << "several"
            << "2 datasets that could be frames|/a/one (2 x 24 x 64)|/b/two (24 x 64)";
        QTest::newRow("none") << "none"
                              << "HDF5 file without a 2-D or 3-D dataset";
        QTest::newRow("not HDF5 inside") << "text"
                                         << "is not an HDF5 file";
    }
    void fileNamedAlone() {
        QFETCH(QString, layout);
        QFETCH(QString, found);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scan.nxs"));
        const std::vector<Frame> frames = testFrames(2);
        if (layout == QLatin1String("text")) {
            QFile text(path);
            QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not hdf5") > 0);
        } else {
            File file(path);
            if (layout == QLatin1String("default")) {
                file.group("/", nullptr, {{"default", "entry"}});
                file.group("/entry", "NXentry", {{"default", "results"}});
                file.group("/entry/results", "NXdata", {{"signal", "frames"}});
                QVERIFY(file.frames("/entry/results/frames", frames));
                QVERIFY(file.frames("/entry/raw/frames", testFrames(2, 5)));
            } else if (layout == QLatin1String("only")) {
                QVERIFY(file.frames("/scan/images", frames));
                QVERIFY(file.numbers("/scan/energy", {3}));
            } else if (layout == QLatin1String("several")) {
                QVERIFY(file.frames("/a/one", frames));
                QVERIFY(file.numbers("/b/two", {Height, Width}));
            } else {
                QVERIFY(file.numbers("/line", {4}));
            }
        }
        if (found.startsWith(QLatin1Char('/'))) {
            QCOMPARE(readAll(path), readAll(path + QLatin1Char(':') + found));
            QCOMPARE(readAll(path), asTiff(dir.filePath(QStringLiteral("f.tif")), frames));
            QCOMPARE(resolveNexusData(path).datasets, QStringList{found});
            return;
        }
        const QString error = errorOf(path);
        for (const QString& words : found.split(QLatin1Char('|')))
            QVERIFY2(error.contains(words), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("scan.nxs")) &&
                     error.contains(QStringLiteral("HDF5")),
                 qPrintable(error));
    }

    // The detector's pixel_mask beside the frames of a NeXus file named
    // alone is their mask, with the user's own mask file added; a spectrum of
    // the file counts its pixels for nothing. A file without one gives none.
    void pixelMaskBesideTheFramesIsTheirs() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scan.nxs"));
        {
            File file(path);
            file.group("/", nullptr, {{"default", "entry"}});
            file.group("/entry", "NXentry", {{"default", "data"}});
            file.group("/entry/data", "NXdata", {{"signal", "data"}});
            QVERIFY(file.frames("/entry/data/data", testFrames(3)));
            file.group("/entry/instrument/detector", "NXdetector");
            QVERIFY(file.numbers("/entry/instrument/detector/pixel_mask", {Height, Width},
                                 {2 * Width + 3}));
        }
        Frame own(int(Width), int(Height), SampleType::UInt8);
        own.row<std::uint8_t>(5)[7] = 1;
        const QString ownFile = dir.filePath(QStringLiteral("own.tif"));
        QCOMPARE(writeTiffFrames(ownFile, std::span<const Frame>(&own, 1)), QString());

        const GivenMask detector = givenMaskFor({}, path);
        QVERIFY2(detector.ok() && detector.mask, qPrintable(detector.error));
        QCOMPARE(detector.mask->maskedCount(), std::size_t(1));
        QVERIFY(detector.mask->masked(3, 2));
        const GivenMask both = givenMaskFor(ownFile, path);
        QVERIFY2(both.ok() && both.mask, qPrintable(both.error));
        QCOMPARE(both.mask->maskedCount(), std::size_t(2));
        QVERIFY(!givenMaskFor({}, ownFile).mask);

        SpectrumRequest request;
        request.inputs = {path};
        request.maskDefects = false;
        const SeriesSpectrum summed = seriesSpectrum(request);
        QVERIFY(summed.ok());
        QCOMPARE(summed.spectrum.masked.of(MaskReason::Given), std::size_t(3));
    }
};

ROWSHIFT_TEST_MAIN(NexusFramesTest)
#include "tst_nexusframes.moc"
