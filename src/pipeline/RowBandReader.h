#pragma once

#include "frame/FrameSource.h"
#include "frame/RowBand.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace rowshift {

// The bands of rows of frames from .. to of an input, read ahead on a
// thread of its own into a few buffers used in turn: one core reads the
// next bands while another uses this one, and every band is small enough
// to be used while it is still in the processor's cache.
//
// Bands stand for an even number of rows (`bandRows`, made even), so that
// rows taken in pairs, (0, 1), (2, 3) ..., come in the same band. Every band
// holds the same number of rows: the rows it stands for, up to
// `margin` rows more on either side, and, at the frame's ends, as many more
// on the inner side as make it up. Buffers are thus set aside once.
class RowBandReader {
public:
    struct Band {
        RowBand band;
        int frame = 0; // the input's index of the band's frame
        QString error; // why it could not be read; no band follows
    };

    RowBandReader(FrameSource& source, FrameShape shape, int from, int to, int bandRows,
                  int margin);
    // Stops reading and waits for the reading thread.
    ~RowBandReader();
    RowBandReader(const RowBandReader&) = delete;
    RowBandReader& operator=(const RowBandReader&) = delete;

    // The next band, in frame order and top to bottom; waits until it is
    // read. None after the last band. The band's rows stay valid until the
    // next call.
    std::optional<Band> next();

private:
    struct Slot {
        Frame rows;
        int firstRow = 0, from = 0, to = 0;
        int frame = 0;
        QString error;
    };
    void readAll();
    bool readBand(Slot& slot, int frame, int top);

    FrameSource& m_source;
    FrameShape m_shape;
    int m_from, m_to, m_bandRows, m_margin, m_bufferRows;
    long long m_total; // bands in all

    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<long long> m_read = 0; // bands read (and published) so far
    long long m_taken = 0;             // bands handed out by next()
    long long m_released = 0;          // bands whose buffers may be read into again
    bool m_stop = false;               // the reader is told to stop
    bool m_failed = false;             // the last band read is a failure
    std::thread m_thread;
};

} // namespace rowshift
