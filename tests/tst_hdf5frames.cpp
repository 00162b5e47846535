/*
 * Tests the HDF5 frame source by writing small HDF5 files into temporary folders with the
 * writeHdf5File fixture, then reading them back. The tests cover listing frame datasets, parsing
 * "file:dataset" inputs, and opening a dataset as a frame source. They check frame counts, shapes,
 * sample types and values, and the messages given for unusable, damaged, truncated and missing
 * files. The data-driven tests have a matching _data slot that supplies one row per case through
 * QTest columns.
 */
#include "TestMain.h"

#include "Hdf5Fixtures.h"
#include "frame/Hdf5FrameSource.h"

#include <QTemporaryDir>

#include <cstdint>
#include <numeric>

using namespace rowshift;

namespace {

// A frame whose samples count up from `first`.
template <class T> std::vector<T> countingSamples(std::size_t count, T first) {
    // The vector is sized first so that iota can fill it in place. For example, count 6 with first
    // -2.5f gives -2.5, -1.5, -0.5, 0.5, 1.5, 2.5.
    std::vector<T> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

} // namespace

class Hdf5FramesTest : public QObject {
    Q_OBJECT
private slots:
    // The datasets a chooser offers are the frames only; a damaged file
    // whose group holds itself is refused by name, not walked for ever.
    void datasetsAreListed() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listed.h5"));
        const std::vector<std::uint16_t> frames = countingSamples<std::uint16_t>(2 * 3 * 4, 0);
        // The path is left at its default, which the checks below expect to be "/entry/data".
        Hdf5DatasetLayout data;
        data.dims = {2, 3, 4};
        data.data = frames.data();
        Hdf5DatasetLayout line;
        line.path = QStringLiteral("/entry/line");
        line.dims = {4};
        // The rank-1 dataset reuses the same buffer and takes only its first four samples.
        line.data = frames.data();
        QVERIFY(writeHdf5File(file, {data, line}));
        const Hdf5DatasetList listed = frameDatasets(file);
        QVERIFY2(listed.ok(), qPrintable(listed.error));
        // Only the 3-D dataset is listed; the rank-1 "/entry/line" is left out.
        QCOMPARE(listed.datasets, QStringList{QStringLiteral("/entry/data")});

        // This is a stored fixture file, found through the ROWSHIFT_SOURCE_DIR string literal
        // pasted in front of the relative path.
        const Hdf5DatasetList damaged =
            frameDatasets(QStringLiteral(ROWSHIFT_SOURCE_DIR "/tests/data/group-holds-itself.h5"));
        QVERIFY(damaged.datasets.isEmpty());
        QVERIFY2(damaged.error.contains(QStringLiteral("group-holds-itself.h5")) &&
                     damaged.error.contains(QStringLiteral("damaged")),
                 qPrintable(damaged.error));
    }

    void inputsNamingADataset_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("dataset");
        // The separator is the colon after the file path, so a folder named like an .h5 file,
        // capital extensions and a drive letter's colon must not split the input early.
        QTest::newRow("plain") << "scan.h5:/entry/data"
                               << "scan.h5"
                               << "/entry/data";
        QTest::newRow("folder, capitals") << "run.h5/x.HDF5:/d"
                                          << "run.h5/x.HDF5"
                                          << "/d";
        QTest::newRow("drive letter") << "C:/d/a.nxs:/entry/data"
                                      << "C:/d/a.nxs"
                                      << "/entry/data";
        QTest::newRow("no dataset") << "scan.h5"
                                    << ""
                                    << "";
        QTest::newRow("a TIFF") << "scan.tif"
                                << ""
                                << "";
        // A dataset path without a leading slash does not count as an HDF5 input.
        QTest::newRow("relative dataset") << "scan.h5:data"
                                          << ""
                                          << "";
    }
    void inputsNamingADataset() {
        QFETCH(QString, input);
        QFETCH(QString, file);
        QFETCH(QString, dataset);
        const FrameInput parsed = inputOf(input);
        // An input is HDF5 exactly when the row gives a file; file and dataset are compared only
        // in that case.
        QCOMPARE(parsed.format == InputFormat::Hdf5, !file.isEmpty());
        if (parsed.format == InputFormat::Hdf5) {
            QCOMPARE(parsed.file, file);
            QCOMPARE(parsed.dataset, dataset);
        }
    }

    // Each stored type arrives as the frame type that holds it, frame by
    // frame, from contiguous and from compressed chunked datasets.
    void samplesArriveAsFrameTypes_data() {
        QTest::addColumn<qint64>("storedType");
        QTest::addColumn<int>("frameType");
        QTest::addColumn<bool>("chunked");
        // hid_t type ids travel through a qint64 column. The expected frame type can differ from
        // the stored one: int16 arrives as Int32 and float64 as Float32.
        QTest::newRow("uint8") << qint64(H5T_STD_U8LE) << int(SampleType::UInt8) << false;
        QTest::newRow("uint16 big-endian, gzip")
            << qint64(H5T_STD_U16BE) << int(SampleType::UInt16) << true;
        QTest::newRow("int16") << qint64(H5T_STD_I16LE) << int(SampleType::Int32) << false;
        QTest::newRow("int32") << qint64(H5T_STD_I32LE) << int(SampleType::Int32) << true;
        QTest::newRow("uint32") << qint64(H5T_STD_U32LE) << int(SampleType::UInt32) << false;
        QTest::newRow("float32") << qint64(H5T_IEEE_F32LE) << int(SampleType::Float32) << true;
        QTest::newRow("float64") << qint64(H5T_IEEE_F64BE) << int(SampleType::Float32) << false;
    }
    void samplesArriveAsFrameTypes() {
        QFETCH(qint64, storedType);
        QFETCH(int, frameType);
        QFETCH(bool, chunked);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("frames.h5"));
        // The values 1..60 are held as native int32 and converted to the stored type on writing.
        // Each frame is 4 × 5 = 20 samples, so frame k starts at values[k * 20]; frame 2 starts
        // with 41.
        const std::vector<std::int32_t> values = countingSamples<std::int32_t>(3 * 4 * 5, 1);
        Hdf5DatasetLayout layout;
        layout.dims = {3, 4, 5};
        layout.fileType = hid_t(storedType);
        layout.memoryType = H5T_NATIVE_INT32;
        layout.data = values.data();
        if (chunked)
            layout.chunk = {2, 3, 5};
        layout.gzip = chunked;
        QVERIFY(writeHdf5File(file, {layout}));

        const OpenedFrameSource opened = openHdf5FrameSource(file, layout.path);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        QCOMPARE(opened.source->frameCount(), 3);
        QCOMPARE(opened.source->name(), file + QStringLiteral(":/entry/data"));
        // Frames are read out of order to show that a read does not depend on the frame read
        // before it.
        for (int index : {2, 0, 1}) {
            const FrameRead read = opened.source->read(index);
            QVERIFY2(read.ok(), qPrintable(read.error));
            QCOMPARE(int(read.frame.type()), frameType);
            QCOMPARE(read.frame.width(), 5);
            QCOMPARE(read.frame.height(), 4);
            // visitSampleType calls the lambda with a zero of the frame's C++ sample type.
            // Comparing as double lets one check serve every type.
            visitSampleType(read.frame.type(), [&](auto zero) {
                using T = decltype(zero);
                const auto samples = read.frame.samples<T>();
                for (std::size_t i = 0; i < samples.size(); ++i)
                    QCOMPARE(double(samples[i]), double(values[std::size_t(index) * 20 + i]));
            });
        }
        // Index 3 equals the frame count, one past the last frame, so the read must fail.
        QVERIFY(!opened.source->read(3).ok());
    }

    void twoDimensionsAreOneFrame() {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("one.nxs"));
        // Six floats from -2.5 step by 1, so the exact comparison below is not troubled by
        // rounding.
        const std::vector<float> values = countingSamples<float>(6, -2.5f);
        Hdf5DatasetLayout layout;
        layout.path = QStringLiteral("/image");
        layout.dims = {2, 3};
        layout.fileType = H5T_IEEE_F32LE;
        layout.memoryType = H5T_NATIVE_FLOAT;
        layout.data = values.data();
        QVERIFY(writeHdf5File(file, {layout}));
        const OpenedFrameSource opened = openHdf5FrameSource(file, layout.path);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        // A rank-2 dataset is taken as a single frame, not as two rank-1 frames.
        QCOMPARE(opened.source->frameCount(), 1);
        const FrameRead read = opened.source->read(0);
        QVERIFY(read.ok());
        const auto samples = read.frame.samples<float>();
        QCOMPARE(std::vector<float>(samples.begin(), samples.end()), values);
    }

    // What cannot be frames is refused with a message naming the input and
    // the reason.
    void unusableInputsAreRefused_data() {
        QTest::addColumn<QString>("dataset");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing dataset") << "/entry/nothing"
                                         << "has no dataset \"/entry/nothing\"";
        // Only the common part of the message is checked when a group on the path is missing.
        QTest::newRow("missing group") << "/elsewhere/data"
                                       << "has no dataset";
        QTest::newRow("a group") << "/entry"
                                 << "is a group, not a dataset";
        QTest::newRow("rank 1") << "/line"
                                << "has 1 dimensions";
        QTest::newRow("rank 4") << "/cube4"
                                << "has 4 dimensions";
        QTest::newRow("text") << "/text"
                              << "values that are not numbers (text)";
        QTest::newRow("records") << "/records"
                                 << "values that are not numbers (records)";
        QTest::newRow("int64") << "/wide"
                               << "64-bit integers";
        // A first dimension of 0 gives a rank-3 dataset that holds no frames.
        QTest::newRow("empty") << "/empty"
                               << "is empty";
    }
    void unusableInputsAreRefused() {
        QFETCH(QString, dataset);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("odd.h5"));
        // An 8-byte fixed string type, and an 8-byte compound holding two int32 fields at offsets
        // 0 and 4.
        const hid_t text = H5Tcopy(H5T_C_S1);
        H5Tset_size(text, 8);
        const hid_t record = H5Tcreate(H5T_COMPOUND, 8);
        H5Tinsert(record, "a", 0, H5T_STD_I32LE);
        H5Tinsert(record, "b", 4, H5T_STD_I32LE);
        // The helper builds layouts with a path, shape and file type only.
        auto layout = [](const char* path, std::vector<hsize_t> dims, hid_t type) {
            Hdf5DatasetLayout s;
            s.path = QString::fromLatin1(path);
            s.dims = std::move(dims);
            s.fileType = type;
            return s;
        };
        QVERIFY(writeHdf5File(
            file, {layout("/entry/data", {2, 2}, H5T_STD_U8LE), layout("/line", {5}, H5T_STD_U8LE),
                   layout("/cube4", {2, 2, 2, 2}, H5T_STD_U8LE), layout("/text", {2, 2}, text),
                   layout("/records", {2, 2}, record), layout("/wide", {2, 2}, H5T_STD_I64LE),
                   layout("/empty", {0, 4, 4}, H5T_STD_U8LE)}));
        // The type handles were needed only to create datasets, so they are closed once the file
        // is written.
        H5Tclose(text);
        H5Tclose(record);
        const OpenedFrameSource opened = openHdf5FrameSource(file, dataset);
        QVERIFY(!opened.ok());
        // Every refusal must name the file as well as the row's reason.
        QVERIFY2(opened.error.contains(file), qPrintable(opened.error));
        QVERIFY2(opened.error.contains(reason), qPrintable(opened.error));
    }

    // A file cut short fails on opening or on reading the frames it lost,
    // with a message, never a crash or HDF5's own report.
    void truncatedFilesAreRefused_data() {
        QTest::addColumn<double>("kept");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no bytes") << 0.0 << "is not an HDF5 file";
        QTest::newRow("the header only") << 0.01 << "truncated or damaged";
        QTest::newRow("half") << 0.5 << "truncated or damaged";
        QTest::newRow("all but the end") << 0.98 << "truncated or damaged";
    }
    void truncatedFilesAreRefused() {
        QFETCH(double, kept);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("cut.h5"));
        // 8 × 32 × 32 uint16 samples are 16384 bytes, so most cuts land inside the sample data.
        const std::vector<std::uint16_t> values = countingSamples<std::uint16_t>(8 * 32 * 32, 0);
        Hdf5DatasetLayout layout;
        layout.dims = {8, 32, 32};
        layout.data = values.data();
        QVERIFY(writeHdf5File(file, {layout}));
        QFile cut(file);
        // The file is cut to the given fraction of its size; 0.5 keeps the first half of the
        // bytes.
        QVERIFY(cut.resize(qint64(double(cut.size()) * kept)));

        QString error;
        const OpenedFrameSource opened = openHdf5FrameSource(file, layout.path);
        // Opening may still succeed when the cut misses the metadata, so the failure then has to
        // come from reading.
        if (!opened.ok())
            error = opened.error;
        // The loop stops at the first frame whose read reports an error. If nothing fails, error
        // stays empty and the check below fails.
        for (int i = 0; opened.ok() && i < opened.source->frameCount() && error.isEmpty(); ++i)
            error = opened.source->read(i).error;
        QVERIFY2(error.contains(file) && error.contains(reason), qPrintable(error));
    }

    void missingFilesAreNamed() {
        const OpenedFrameSource opened =
            openHdf5FrameSource(QStringLiteral("/nonexistent/a.h5"), QStringLiteral("/d"));
        // The whole message is compared, including the quoted path and the "(HDF5)" suffix.
        QCOMPARE(opened.error, QStringLiteral("\"/nonexistent/a.h5\": no such file (HDF5)."));
    }
};

// The test main is built from the macro in TestMain.h. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
ROWSHIFT_TEST_MAIN(Hdf5FramesTest)
#include "tst_hdf5frames.moc"
