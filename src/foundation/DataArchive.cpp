/*
 * Buffers binary reads from, or writes to, a caller's std::fstream in the one direction the mode
 * chooses. Reads pass through TakeBytes and FillBuffer, which refill from the stream and zero
 * whatever could not be read. Writes collect in the buffer through PutBytes and reach the stream
 * through FlushOutput and WriteStream. Only the first error is kept, and each failure message is
 * logged at most once through the m_nLogged bits. Close(), or the destructor unless
 * noFlushOnDelete is set, flushes, while Abort() closes without flushing and frees the buffer.
 */
#include "foundation/DataArchive.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <thread>
#include <unistd.h>

#include "foundation/AppLog.h"

namespace {

// Pause after an input stream is found failed, before the archive gives up
// on it (the stream may belong to a file that is being replaced).
const int kFailedInputPauseMs = 500;

// Each failure message of an archive, logged at most once per archive.
enum : unsigned int {
    MSG_FILL_UNAVAILABLE = 1u << 0,
    MSG_FILL_NOT_LOADING = 1u << 1,
    MSG_READ_UNAVAILABLE = 1u << 2,
    MSG_READ_NOT_LOADING = 1u << 3,
    MSG_READ_FAILED = 1u << 4,
    MSG_SEEK_FAILED = 1u << 5,
    MSG_WRITE_UNAVAILABLE = 1u << 6,
    MSG_WRITE_NOT_STORING = 1u << 7,
    MSG_WRITE_FAILED = 1u << 8
};

// Once output has failed, one message says so: the unavailable-stream and the
// failed-write messages share their "logged" mark.
const unsigned int kOutputBroken = MSG_WRITE_UNAVAILABLE | MSG_WRITE_FAILED;

void logText(APPLOG_SEVERITY severity, const char* text) {
    AppLog::instance()->log(severity, text);
}

}  // namespace

CDataArchive::CDataArchive(std::fstream& file, unsigned int mode, int bufferSize, void* buffer)
    : m_fstream(file),
      m_nMode(mode | noByteSwap),
      m_bUserBuf(FALSE),
      m_nBufSize(0),
      m_pBufCur(nullptr),
      m_pBufMax(nullptr),
      m_pBufStart(nullptr),
      m_bEof(FALSE),
      m_error(DATA_ARCHIVE_OK),
      m_nLogged(0) {
    // A buffer smaller than MIN_BUFFER_SIZE is replaced by an allocated one of the minimum size,
    // and the caller's buffer goes unused.
    if (bufferSize < MIN_BUFFER_SIZE) {
        bufferSize = MIN_BUFFER_SIZE;
        buffer = nullptr;
    }
    if (buffer != nullptr) {
        m_pBufStart = static_cast<unsigned char*>(buffer);
        m_bUserBuf = TRUE;
    } else {
        m_pBufStart = new (std::nothrow) unsigned char[static_cast<size_t>(bufferSize)];
        // The buffer pointers stay null, so every later read and write fails with
        // DATA_ARCHIVE_NO_MEMORY.
        if (m_pBufStart == nullptr) {
            logText(APPLOG_ERROR, "[CDataArchive::CDataArchive] Memory was not allocated for buffer");
            SetError(DATA_ARCHIVE_NO_MEMORY);
            return;
        }
    }
    m_nBufSize = static_cast<unsigned int>(bufferSize);
    m_pBufCur = m_pBufStart;
    // Loading starts empty (cur equals max) so the first read fills the buffer. Storing starts
    // with the whole buffer as free space.
    m_pBufMax = IsLoading() ? m_pBufStart : m_pBufStart + m_nBufSize;
}

CDataArchive::~CDataArchive() {
    if ((m_nMode & noFlushOnDelete) == 0 && m_fstream.is_open()) {
        Close();
    }
    Abort();
}

void CDataArchive::SetError(DATA_ARCHIVE_ERROR error) {
    // Later failures are still logged but do not replace the first recorded error.
    if (m_error == DATA_ARCHIVE_OK) {
        m_error = error;
    }
}

void CDataArchive::LogOnce(unsigned int kinds, int severity, const char* text) {
    // kinds may hold several bits, and any bit already marked suppresses the message; this lets
    // kOutputBroken share one message.
    if ((m_nLogged & kinds) != 0) {
        return;
    }
    m_nLogged |= kinds;
    logText(static_cast<APPLOG_SEVERITY>(severity), text);
}

BOOL CDataArchive::StreamUsable() const {
    return m_fstream.is_open() && !m_fstream.fail() ? TRUE : FALSE;
}

// ---------------------------------------------------------------- reading

unsigned int CDataArchive::ReadStream(unsigned char* dest, unsigned int n) {
    m_fstream.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(n));
    const std::streamsize got = m_fstream.gcount();
    const unsigned int count = got > 0 ? static_cast<unsigned int>(got) : 0;
    // A short read is either the end of the file or a hard failure, and bad() tells them apart.
    if (count < n) {
        if (m_fstream.bad()) {
            LogOnce(MSG_READ_FAILED, APPLOG_ERROR, "[CDataArchive::FillBuffer] Input stream read failed");
            SetError(DATA_ARCHIVE_READ_FAILED);
        } else {
            // End of the file: keep the stream usable so that the caller may
            // seek it and read on.
            m_bEof = TRUE;
            m_fstream.clear();
        }
    }
    return count;
}

BOOL CDataArchive::FillBuffer() {
    if (!IsLoading()) {
        LogOnce(MSG_FILL_NOT_LOADING, APPLOG_ERROR, "[CDataArchive::FillBuffer] Archive is not loading");
        SetError(DATA_ARCHIVE_WRONG_DIRECTION);
        return FALSE;
    }
    if (m_pBufStart == nullptr) {
        SetError(DATA_ARCHIVE_NO_MEMORY);
        return FALSE;
    }
    if (!StreamUsable()) {
        // The pause happens only once, along with the first message, so repeated fills on a dead
        // stream do not keep sleeping.
        if ((m_nLogged & MSG_FILL_UNAVAILABLE) == 0) {
            m_nLogged |= MSG_FILL_UNAVAILABLE;
            if (!m_fstream.bad()) {
                logText(APPLOG_ERROR, "[CDataArchive::FillBuffer] Input stream had fail bit set");
                std::this_thread::sleep_for(std::chrono::milliseconds(kFailedInputPauseMs));
            }
            logText(APPLOG_ERROR, "[CDataArchive::FillBuffer] Input stream unavailable");
        }
        SetError(DATA_ARCHIVE_READ_FAILED);
        return FALSE;
    }
    // Unread bytes slide to the front before refilling. Example: a 16-byte buffer with 3 unread
    // moves those 3 and reads up to 13 behind them.
    const size_t unconsumed = static_cast<size_t>(m_pBufMax - m_pBufCur);
    if (unconsumed > 0 && m_pBufCur != m_pBufStart) {
        std::memmove(m_pBufStart, m_pBufCur, unconsumed);
    }
    m_pBufCur = m_pBufStart;
    m_pBufMax = m_pBufStart + unconsumed;
    const unsigned int room = m_nBufSize - static_cast<unsigned int>(unconsumed);
    if (room > 0) {
        m_pBufMax += ReadStream(m_pBufMax, room);
    }
    // FALSE when nothing is left to take, as at the end of the file with the buffer drained.
    return m_pBufMax > m_pBufCur ? TRUE : FALSE;
}

unsigned int CDataArchive::TakeBytes(unsigned char* dest, unsigned int n, BOOL direct) {
    unsigned int done = 0;
    while (done < n) {
        const unsigned int available = static_cast<unsigned int>(m_pBufMax - m_pBufCur);
        const unsigned int wanted = n - done;
        if (available > 0) {
            const unsigned int take = available < wanted ? available : wanted;
            std::memcpy(dest + done, m_pBufCur, take);
            m_pBufCur += take;
            done += take;
            continue;
        }
        // Example: an 8192-byte buffer, drained, with 20000 bytes wanted reads 16384 straight into
        // dest and the last 3616 through the buffer.
        if (direct && wanted >= m_nBufSize) {
            // Whole buffer-sized multiples go straight into the caller's memory.
            const unsigned int chunk = wanted - wanted % m_nBufSize;
            if (!StreamUsable()) {
                FillBuffer();  // logs and records why
                break;
            }
            const unsigned int got = ReadStream(dest + done, chunk);
            done += got;
            if (got < chunk) {
                break;
            }
            continue;
        }
        if (!FillBuffer()) {
            break;
        }
    }
    // Bytes that could not be delivered are zeroed, so callers never see stale data, and the short
    // read is recorded.
    if (done < n) {
        std::memset(dest + done, 0, n - done);
        SetError(DATA_ARCHIVE_SHORT_READ);
    }
    return done;
}

BOOL CDataArchive::ReadBytes(unsigned char* dest, unsigned int n) {
    if (n == 0) {
        return TRUE;
    }
    if (dest == nullptr) {
        logText(APPLOG_DEBUG, "[CDataArchive::ReadBytes] Invalid buffer passed");
        SetError(DATA_ARCHIVE_INVALID_BUFFER);
        return FALSE;
    }
    if (!IsLoading()) {
        std::memset(dest, 0, n);
        FillBuffer();  // logs and records the wrong direction
        return FALSE;
    }
    // All or nothing: a partial read is a failure for callers such as operator>>.
    return TakeBytes(dest, n, FALSE) == n ? TRUE : FALSE;
}

unsigned int CDataArchive::Read(void* dest, unsigned int n) {
    unsigned char* bytes = static_cast<unsigned char*>(dest);
    // Unlike ReadBytes, Read checks the stream first, returns the count delivered and lets large
    // requests bypass the buffer.
    if (!StreamUsable()) {
        LogOnce(MSG_READ_UNAVAILABLE, APPLOG_ERROR, "[CDataArchive::Read] Input stream unavailable");
        SetError(DATA_ARCHIVE_READ_FAILED);
        if (bytes != nullptr && n > 0) {
            std::memset(bytes, 0, n);
        }
        return 0;
    }
    // A zero-length request logs and returns 0 but records no error.
    if (bytes == nullptr || n == 0) {
        logText(APPLOG_DEBUG, "[CDataArchive::Read] Invalid buffer passed");
        if (n > 0) {
            SetError(DATA_ARCHIVE_INVALID_BUFFER);
        }
        return 0;
    }
    if (!IsLoading()) {
        LogOnce(MSG_READ_NOT_LOADING, APPLOG_ERROR, "[CDataArchive::Read] Archive is not loading");
        SetError(DATA_ARCHIVE_WRONG_DIRECTION);
        std::memset(bytes, 0, n);
        return 0;
    }
    if (m_pBufStart == nullptr) {
        SetError(DATA_ARCHIVE_NO_MEMORY);
        std::memset(bytes, 0, n);
        return 0;
    }
    return TakeBytes(bytes, n, TRUE);
}

CDataArchive& CDataArchive::operator>>(uint32_t& value) {
    unsigned char bytes[4];
    if (!ReadBytes(bytes, sizeof(bytes))) {
        value = 0;  // never half a word
        return *this;
    }
    // Assembled low byte first, whatever the host order. Example: bytes 01 02 03 04 give
    // 0x04030201.
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return *this;
}

CDataArchive& CDataArchive::operator>>(unsigned char& value) {
    // On any failure the byte is left zeroed by ReadBytes or TakeBytes.
    ReadBytes(&value, 1);
    return *this;
}

// ---------------------------------------------------------------- writing

BOOL CDataArchive::CanStore() {
    if (!IsStoring()) {
        LogOnce(MSG_WRITE_NOT_STORING, APPLOG_ERROR, "[CDataArchive::Write] Archive is not storing");
        SetError(DATA_ARCHIVE_WRONG_DIRECTION);
        return FALSE;
    }
    if (m_pBufStart == nullptr) {
        SetError(DATA_ARCHIVE_NO_MEMORY);
        return FALSE;
    }
    if (!StreamUsable()) {
        LogOnce(kOutputBroken, APPLOG_ERROR, "[CDataArchive::Write] Output stream unavailable");
        SetError(DATA_ARCHIVE_WRITE_FAILED);
        return FALSE;
    }
    return TRUE;
}

BOOL CDataArchive::WriteStream(const unsigned char* src, unsigned int n) {
    if (!StreamUsable()) {
        LogOnce(kOutputBroken, APPLOG_ERROR, "[CDataArchive::Write] Output stream unavailable");
        SetError(DATA_ARCHIVE_WRITE_FAILED);
        return FALSE;
    }
    m_fstream.write(reinterpret_cast<const char*>(src), static_cast<std::streamsize>(n));
    if (m_fstream.fail()) {
        LogOnce(kOutputBroken, APPLOG_ERROR, "[CDataArchive::Flush] Output stream write failed");
        SetError(DATA_ARCHIVE_WRITE_FAILED);
        return FALSE;
    }
    return TRUE;
}

BOOL CDataArchive::FlushOutput() {
    // With nothing pending, there is nothing to write and the result is success.
    if (m_pBufStart == nullptr || m_pBufCur == m_pBufStart) {
        return TRUE;
    }
    const unsigned int pending = static_cast<unsigned int>(m_pBufCur - m_pBufStart);
    // The buffer is emptied whatever happens: bytes that cannot be written
    // are dropped (and the failure recorded) rather than retried.
    m_pBufCur = m_pBufStart;
    return WriteStream(m_pBufStart, pending);
}

BOOL CDataArchive::PutBytes(const unsigned char* src, unsigned int n) {
    if (!CanStore()) {
        return FALSE;
    }
    // Example: an 8192-byte buffer with 8000 used and a 10000-byte write flushes 8000, writes 8192
    // directly and buffers 1808.
    const unsigned int space = static_cast<unsigned int>(m_pBufStart + m_nBufSize - m_pBufCur);
    if (n <= space) {
        std::memcpy(m_pBufCur, src, n);
        m_pBufCur += n;
        return TRUE;
    }
    if (!FlushOutput()) {
        return FALSE;
    }
    if (n >= m_nBufSize) {
        // Whole buffer-sized multiples go straight from the caller's memory.
        const unsigned int direct = n - n % m_nBufSize;
        if (!WriteStream(src, direct)) {
            return FALSE;
        }
        src += direct;
        n -= direct;
    }
    // The buffer is empty after the flush and fewer than m_nBufSize bytes remain, so they fit.
    std::memcpy(m_pBufCur, src, n);
    m_pBufCur += n;
    return TRUE;
}

BOOL CDataArchive::WriteBytes(const unsigned char* src, unsigned int n) {
    if (n == 0) {
        return TRUE;
    }
    if (src == nullptr) {
        logText(APPLOG_DEBUG, "[CDataArchive::WriteBytes] Invalid buffer passed");
        SetError(DATA_ARCHIVE_INVALID_BUFFER);
        return FALSE;
    }
    return PutBytes(src, n);
}

BOOL CDataArchive::Write(const void* src, unsigned int n) {
    // Unlike WriteBytes, Write checks the stream first and returns FALSE for a zero length.
    if (!StreamUsable()) {
        LogOnce(kOutputBroken, APPLOG_ERROR, "[CDataArchive::Write] Output stream unavailable");
        SetError(DATA_ARCHIVE_WRITE_FAILED);
        return FALSE;
    }
    if (src == nullptr || n == 0) {
        logText(APPLOG_DEBUG, "[CDataArchive::Write] Invalid buffer passed");
        if (n > 0) {
            SetError(DATA_ARCHIVE_INVALID_BUFFER);
        }
        return FALSE;
    }
    return PutBytes(static_cast<const unsigned char*>(src), n);
}

CDataArchive& CDataArchive::operator<<(uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value & 0xFFu), static_cast<unsigned char>((value >> 8) & 0xFFu),
        static_cast<unsigned char>((value >> 16) & 0xFFu), static_cast<unsigned char>((value >> 24) & 0xFFu)};
    // Stored low byte first, mirroring operator>>(uint32_t). A failure shows only in the error
    // state, because the archive itself is returned.
    PutBytes(bytes, sizeof(bytes));
    return *this;
}

CDataArchive& CDataArchive::operator<<(unsigned char value) {
    PutBytes(&value, 1);
    return *this;
}

// ---------------------------------------------------------------- state

BOOL CDataArchive::Flush() {
    if (IsStoring()) {
        // Pending bytes are written, then the stream's own buffer is flushed. The result is
        // IsValid(), so any earlier error also gives FALSE.
        FlushOutput();
        if (m_fstream.is_open() && !m_fstream.fail()) {
            m_fstream.flush();
            if (m_fstream.fail()) {
                LogOnce(kOutputBroken, APPLOG_ERROR, "[CDataArchive::Flush] Output stream write failed");
                SetError(DATA_ARCHIVE_WRITE_FAILED);
            }
        }
        return IsValid();
    }
    // Input buffered but not yet consumed is given back by seeking the stream back, so its
    // position matches what the caller has read. Example: 4096 buffered with 100 consumed seeks
    // back 3996.
    const long long unconsumed = static_cast<long long>(m_pBufMax - m_pBufCur);
    if (unconsumed > 0 && StreamUsable()) {
        m_fstream.seekg(-static_cast<std::streamoff>(unconsumed), std::ios_base::cur);
        if (m_fstream.fail()) {
            LogOnce(MSG_SEEK_FAILED, APPLOG_ERROR, "[CDataArchive::Flush] Input stream seek failed");
            SetError(DATA_ARCHIVE_READ_FAILED);
        }
    }
    m_pBufCur = m_pBufStart;
    m_pBufMax = m_pBufStart;
    m_bEof = FALSE;
    return IsValid();
}

BOOL CDataArchive::Close() {
    Flush();
    if (m_fstream.is_open()) {
        // A stream that had already failed is not reported again. Only a close that newly fails on
        // a storing archive records a write error.
        const bool failedBefore = m_fstream.fail();
        m_fstream.close();
        if (IsStoring() && !failedBefore && m_fstream.fail()) {
            LogOnce(kOutputBroken, APPLOG_ERROR, "[CDataArchive::Close] Output stream close failed");
            SetError(DATA_ARCHIVE_WRITE_FAILED);
        }
    }
    return IsValid();
}

void CDataArchive::Abort() {
    // No flush happens here, so output still in the buffer is dropped.
    if (m_fstream.is_open()) {
        m_fstream.close();
    }
    ReleaseBuffer();
}

void CDataArchive::ReleaseBuffer() {
    // A caller-supplied buffer belongs to the caller and is not deleted.
    if (!m_bUserBuf) {
        delete[] m_pBufStart;
    }
    m_pBufStart = nullptr;
    m_pBufCur = nullptr;
    m_pBufMax = nullptr;
}

void CDataArchive::Reset() {
    // Discards buffered input without seeking the stream back, unlike Flush(). A storing archive
    // is left untouched.
    if (IsLoading()) {
        m_pBufCur = m_pBufStart;
        m_pBufMax = m_pBufStart;
        m_bEof = FALSE;
    }
}

long long CDataArchive::GetRemainingInput() {
    if (!IsLoading() || !StreamUsable()) {
        return -1;
    }
    // Measured by seeking to the end and back, plus the bytes still buffered. Example: 50 buffered
    // with the stream at 1000 of 1500 gives 550.
    const std::streampos here = m_fstream.tellg();
    if (here == std::streampos(-1)) {
        // The stream's state is cleared so a failed position query does not leave it unusable.
        m_fstream.clear();
        return -1;
    }
    m_fstream.seekg(0, std::ios_base::end);
    const std::streampos end = m_fstream.tellg();
    m_fstream.seekg(here);
    if (m_fstream.fail() || end == std::streampos(-1) || end < here) {
        m_fstream.clear();
        m_fstream.seekg(here);
        return -1;
    }
    return static_cast<long long>(m_pBufMax - m_pBufCur) + static_cast<long long>(end - here);
}

BOOL CDataArchive::SyncPath(const char* path) {
    if (path == nullptr || *path == '\0') {
        return FALSE;
    }
    // The path is opened afresh and fsync is called on that descriptor, so it works whatever
    // stream wrote the file.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[CDataArchive::SyncPath] Cannot open \"%s\": %s",
                                         path, std::strerror(errno));
        return FALSE;
    }
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // errno is saved before close(), which could overwrite it, so the logged reason belongs to
    // fsync.
    const int syncErrno = errno;
    ::close(fd);
    if (rc != 0) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[CDataArchive::SyncPath] Cannot sync \"%s\": %s",
                                         path, std::strerror(syncErrno));
        return FALSE;
    }
    return TRUE;
}

bool CDataArchive::SeekInput(long long offset) {
    // Flush() drops buffered input, and ClearError() plus clear() reset both states, so the seek
    // to the absolute offset starts clean.
    Flush();
    ClearError();
    m_fstream.clear();
    m_fstream.seekg(static_cast<std::streamoff>(offset), std::ios_base::beg);
    return !m_fstream.fail();
}
