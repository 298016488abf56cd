// Buffered binary reader and writer of the data files.
//
// A CDataArchive wraps a file stream that the caller has opened and moves
// 32-bit words, bytes and byte runs between memory and the stream through its
// own buffer. Every multi-byte value is little-endian in the file whatever the
// host: a word is written as its four bytes, least significant first, and is
// assembled from them again when read.
//
// Errors: the archive keeps the first error it meets (GetError(), IsValid())
// until ClearError(). Nothing is thrown; a failed operation never touches
// memory outside the archive's buffer and the caller's destination.
//  - Reading past the end of the input (a truncated or corrupted file) gives
//    zero for every missing byte and DATA_ARCHIVE_SHORT_READ; a value or run
//    is never taken from stale buffer contents.
//  - A byte that cannot reach the stream (disk full, I/O error, stream not
//    open) gives DATA_ARCHIVE_WRITE_FAILED; from then on further output is
//    dropped. Flush() and Close() return FALSE while the archive holds any
//    error, so a writer checks one result at the end: a saved file is good
//    only when Close() returned TRUE.
// A block reader reads its header and records and then checks IsValid()
// once; sizes and counts read from a file must be checked against
// GetRemainingInput() before they drive an allocation or a loop.
//
// Failures are logged once per archive for each kind, so a serializer that
// goes on writing or reading words after a failure does not flood the log.
//
// Thread safety: none. An archive and its stream belong to one thread at a
// time.
#pragma once

#include <cstdint>
#include <fstream>

#include "foundation/Types.h"

enum DATA_ARCHIVE_ERROR {
    DATA_ARCHIVE_OK = 0,
    // The input ended before a value or run was complete; the missing bytes
    // were delivered as zero.
    DATA_ARCHIVE_SHORT_READ = 1,
    // The input stream is not open or is in a failed state, or could not be
    // repositioned; nothing more was read.
    DATA_ARCHIVE_READ_FAILED = 2,
    // The output stream is not open, is in a failed state or refused bytes.
    DATA_ARCHIVE_WRITE_FAILED = 3,
    // A read on a storing archive or a write on a loading one.
    DATA_ARCHIVE_WRONG_DIRECTION = 4,
    // A null source or destination with a non-zero length.
    DATA_ARCHIVE_INVALID_BUFFER = 5,
    // The archive's buffer could not be allocated.
    DATA_ARCHIVE_NO_MEMORY = 6
};

class CDataArchive {
public:
    // Mode bits.
    enum {
        store = 0,
        load = 1,              // reading; otherwise writing
        noFlushOnDelete = 2,   // the destructor drops buffered output (Abort)
        noByteSwap = 4         // always set: values are little-endian
    };

    // The size every data file is moved with.
    static const int DEFAULT_BUFFER_SIZE = 4096;
    // Smallest buffer; a smaller size is raised to it and a supplied buffer is
    // then ignored.
    static const int MIN_BUFFER_SIZE = 128;

    // file: a stream the caller opened (binary), read when mode has the load
    // bit, written otherwise. buffer: the caller's memory of bufferSize bytes,
    // or null for a buffer the archive allocates and owns. A loading archive
    // starts empty; a storing one starts at its buffer's start.
    CDataArchive(std::fstream& file, unsigned int mode, int bufferSize = DEFAULT_BUFFER_SIZE,
                 void* buffer = nullptr);
    // Close() when the stream is still open and noFlushOnDelete is clear (a
    // failure is logged); then Abort().
    virtual ~CDataArchive();

    CDataArchive(const CDataArchive&) = delete;
    CDataArchive& operator=(const CDataArchive&) = delete;

    BOOL IsLoading() const { return (m_nMode & load) != 0 ? TRUE : FALSE; }
    BOOL IsStoring() const { return (m_nMode & load) == 0 ? TRUE : FALSE; }
    unsigned int GetMode() const { return m_nMode; }
    unsigned int GetBufferSize() const { return m_nBufSize; }
    // TRUE once a read from the stream returned fewer bytes than asked.
    BOOL IsEof() const { return m_bEof; }

    // The first error since construction or ClearError().
    DATA_ARCHIVE_ERROR GetError() const { return m_error; }
    BOOL IsValid() const { return m_error == DATA_ARCHIVE_OK ? TRUE : FALSE; }
    // Forgets the error (for a caller that repositions the stream and reads
    // again); the logged-once memory is kept.
    void ClearError() { m_error = DATA_ARCHIVE_OK; }
    // Positions a loading archive's stream at offset: buffered bytes are
    // dropped and the error forgotten. false when the stream cannot seek
    // there.
    bool SeekInput(long long offset);

    // One 32-bit word (little-endian) and one byte. A read that cannot
    // deliver the whole value yields 0.
    CDataArchive& operator>>(uint32_t& value);
    CDataArchive& operator<<(uint32_t value);
    CDataArchive& operator>>(unsigned char& value);
    CDataArchive& operator<<(unsigned char value);

    // A run of n bytes. ReadBytes fills dest completely: bytes missing from
    // the input are zero. Both return TRUE when every byte was moved and
    // FALSE otherwise (the reason is in GetError()).
    BOOL ReadBytes(unsigned char* dest, unsigned int n);
    BOOL WriteBytes(const unsigned char* src, unsigned int n);

    // Large runs: whole buffer-sized multiples move directly between the
    // stream and the caller's memory. Read returns the number of bytes
    // delivered (0 for a null destination, a length of 0, a storing archive
    // or an unavailable stream); the rest of dest, when dest is valid, is
    // zeroed. Write returns TRUE when every byte was accepted.
    unsigned int Read(void* dest, unsigned int n);
    BOOL Write(const void* src, unsigned int n);

    // Storing: writes the buffered bytes to the stream and flushes the stream
    // into the file. Loading: moves the stream position back over the bytes
    // buffered but not yet consumed and empties the buffer, so the caller may
    // seek the stream. TRUE when the archive holds no error afterwards.
    BOOL Flush();
    // Flush(), then close the stream (a failing close of an output stream is
    // a write error). TRUE when the archive holds no error afterwards.
    BOOL Close();
    // Closes the stream without flushing (buffered output is dropped) and
    // releases an owned buffer; the archive is unusable afterwards.
    void Abort();
    // Forgets the buffered input of a loading archive.
    void Reset();

    // Bytes a loading archive can still deliver: the buffered ones plus those
    // between the stream position and the end of the file; -1 when the
    // stream cannot tell (not open, failed, not seekable) or when storing.
    long long GetRemainingInput();

    // Makes the contents of a written and closed file durable (fsync of the
    // path opened read-only); also for the directory after a rename. FALSE
    // when the path cannot be opened or the sync fails.
    static BOOL SyncPath(const char* path);

private:
    void SetError(DATA_ARCHIVE_ERROR error);
    // Logs text at severity unless a message of one of the kinds (bits)
    // was logged by this archive before.
    void LogOnce(unsigned int kinds, int severity, const char* text);

    // The stream is open and not in a failed state.
    BOOL StreamUsable() const;
    // Checks that bytes may be stored now; records and logs why not.
    BOOL CanStore();

    // Moves the unconsumed bytes to the buffer's start and reads from the
    // stream until the buffer is full or the stream ends. TRUE when at least
    // one byte is buffered afterwards.
    BOOL FillBuffer();
    // Reads up to n bytes from the stream into dest; records end of input
    // and stream failures. Returns the count read.
    unsigned int ReadStream(unsigned char* dest, unsigned int n);
    // Writes n bytes to the stream; records and logs a failure.
    BOOL WriteStream(const unsigned char* src, unsigned int n);
    // Writes the buffered output to the stream and empties the buffer (the
    // bytes are dropped when they cannot be written).
    BOOL FlushOutput();
    // Takes n bytes from the buffer and the stream, zero-filling what is
    // missing; returns the count delivered.
    unsigned int TakeBytes(unsigned char* dest, unsigned int n, BOOL direct);
    // Stores n bytes; FALSE when they did not all get through.
    BOOL PutBytes(const unsigned char* src, unsigned int n);
    void ReleaseBuffer();

    std::fstream& m_fstream;
    unsigned int m_nMode;
    BOOL m_bUserBuf;
    unsigned int m_nBufSize;
    unsigned char* m_pBufCur;
    unsigned char* m_pBufMax;
    unsigned char* m_pBufStart;
    BOOL m_bEof;
    DATA_ARCHIVE_ERROR m_error;
    unsigned int m_nLogged;
};
