#include "pipeline/RowBandReader.h"

#include <algorithm>

namespace rowshift {

namespace {

// Enough buffers that the reader rarely waits for the user of the bands,
// few enough that they stay in the cache the two cores share.
constexpr int Slots = 4;

// How often next() looks for its band before it sleeps: with a pause of
// tens of nanoseconds between looks, the time a band or two takes to read.
constexpr int SpinChecks = 1 << 12;

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

RowBandReader::RowBandReader(FrameSource& source, FrameShape shape, int from, int to, int bandRows,
                             int margin)
    : m_source(source), m_shape(shape), m_from(from), m_to(to),
      m_bandRows(std::clamp(bandRows + bandRows % 2, 1, std::max(1, shape.height))),
      m_margin(std::max(0, margin)),
      m_bufferRows(std::min(shape.height, m_bandRows + 2 * m_margin)),
      m_total(std::max(0, to - from + 1) *
              (((long long)shape.height + m_bandRows - 1) / m_bandRows)),
      m_slots(std::size_t(Slots)) {
    for (Slot& slot : m_slots)
        slot.rows = Frame(shape.width, m_bufferRows, shape.type);
    m_thread = std::thread([this] { readAll(); });
}

RowBandReader::~RowBandReader() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::optional<RowBandReader::Band> RowBandReader::next() {
    // The next band is usually a few tens of microseconds away: waiting for
    // it awake costs less than being put to sleep and woken for every band.
    for (int spin = 0; spin < SpinChecks && m_read.load(std::memory_order_acquire) <= m_taken;
         ++spin)
        pauseBriefly();
    std::unique_lock lock(m_mutex);
    // The band handed out last is done with: its buffer may be read into.
    m_released = m_taken;
    m_changed.notify_all();
    const long long wanted = m_taken;
    if (wanted >= m_total || (m_failed && wanted >= m_read))
        return std::nullopt;
    m_changed.wait(lock, [&] { return m_read > wanted; });
    ++m_taken;
    const Slot& slot = m_slots[std::size_t(wanted % Slots)];
    return Band{RowBand{slot.rows, slot.firstRow, slot.from, slot.to, m_shape.height}, slot.frame,
                slot.error};
}

void RowBandReader::readAll() {
    long long n = 0;
    for (int frame = m_from; frame <= m_to; ++frame)
        for (int top = 0; top < m_shape.height; top += m_bandRows, ++n) {
            {
                // Band n goes where band n - Slots was: once that is released.
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || n - Slots < m_released; });
                if (m_stop)
                    return;
            }
            Slot& slot = m_slots[std::size_t(n % Slots)];
            const bool ok = readBand(slot, frame, top);
            {
                const std::lock_guard lock(m_mutex);
                m_read = n + 1;
                m_failed = !ok;
            }
            m_changed.notify_all();
            if (!ok)
                return;
        }
}

bool RowBandReader::readBand(Slot& slot, int frame, int top) {
    const int bottom = std::min(m_shape.height, top + m_bandRows);
    // The margins, and at the frame's ends the rows that fill the buffer.
    const int firstRow = std::clamp(top - m_margin, 0, m_shape.height - m_bufferRows);
    slot.firstRow = firstRow;
    slot.from = top;
    slot.to = bottom;
    slot.frame = frame;
    slot.error = m_source.readRowBand(frame, firstRow, slot.rows);
    return slot.error.isEmpty();
}

} // namespace rowshift
