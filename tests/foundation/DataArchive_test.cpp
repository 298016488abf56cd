/*
 * Exercises CDataArchive, a buffered binary reader and writer over a std::fstream. Most tests go
 * through two fixture helpers: store writes through a storing archive, closes it and reads the
 * file back, and fileWith writes raw bytes for a loading archive to read. The tests check exact
 * little-endian output, round trips at several buffer sizes, values that straddle a refill, short
 * input, write failures, misuse, buffer sizing and destructor behaviour. Each test adds a
 * recording sink to the process log in SetUp and compares only the messages logged after a
 * recorded baseline, so the archive's diagnostics are part of what is checked.
 */
#include "foundation/DataArchive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/LogTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;
using logtest::RecordingSink;
using logtest::TempDir;

// Binary mode stops the library from translating newline bytes. kOut also truncates, so every
// store starts from an empty file.
const std::ios_base::openmode kIn = std::ios_base::in | std::ios_base::binary;
const std::ios_base::openmode kOut = std::ios_base::out | std::ios_base::binary | std::ios_base::trunc;

// Bytes that differ at every offset modulo 256 and between neighbours.
Bytes pattern(size_t length, unsigned seed = 0) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // With seed 0 the run starts 3, 10, 17, and seed 1 adds 13, so it starts 16, 23, 30.
        // Because 7 is odd, any 256 consecutive offsets take every byte value once.
        bytes[i] = static_cast<unsigned char>((i * 7 + seed * 13 + 3) & 0xFF);
    }
    return bytes;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    // Truncation drops any earlier fixture, so the file holds exactly these bytes.
    std::ofstream out(path, std::ios_base::binary | std::ios_base::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios_base::binary);
    // The extra parentheses around the first iterator avoid the most vexing parse.
    // istreambuf_iterator reads raw bytes and does not skip whitespace.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every test gets a fresh directory and a sink on the process log, so the
// archive's messages can be checked.
class DataArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // addAppLogger must return 1 here. If it does not, SetUp stops the test before any log
        // expectation runs.
        ASSERT_EQ(1, AppLog::instance()->addAppLogger(&sink));
        baseline = sink.count();  // whatever waited in the backlog
    }
    // The sink is removed in TearDown, before the fixture that owns it is destroyed, so the log
    // never calls into a dead sink.
    void TearDown() override { AppLog::instance()->removeAppLogger(&sink); }

    // Messages logged since the test began.
    std::vector<logtest::Record> logged() {
        std::vector<logtest::Record> records = sink.taken();
        // The first baseline records belong to earlier tests or the backlog, so only this test's
        // messages are left.
        records.erase(records.begin(), records.begin() + static_cast<long>(baseline));
        return records;
    }
    std::vector<std::string> loggedTexts() {
        std::vector<std::string> texts;
        for (const logtest::Record& record : logged()) {
            texts.push_back(record.text);
        }
        return texts;
    }

    // Writes through a storing archive and returns the file's bytes.
    Bytes store(const std::function<void(CDataArchive&)>& write, int bufferSize = 4096) {
        const std::string path = dir.file("out.dat");
        std::fstream file(path, kOut);
        EXPECT_TRUE(file.is_open());
        {
            // The archive lives only inside this inner scope, so it has been destroyed by the time
            // readFile runs and the returned bytes include everything it wrote.
            CDataArchive archive(file, CDataArchive::store, bufferSize);
            write(archive);
            // Every stored case must close with TRUE and no recorded error, so a failure here
            // means the archive reported trouble while writing.
            EXPECT_EQ(TRUE, archive.Close());
            EXPECT_EQ(DATA_ARCHIVE_OK, archive.GetError());
        }
        return readFile(path);
    }

    std::string fileWith(const Bytes& bytes) {
        const std::string path = dir.file("in.dat");
        writeFile(path, bytes);
        return path;
    }

    // The threshold is APPLOG_TRACE, so the sink also records the APPLOG_DEBUG messages that the
    // misuse cases expect.
    RecordingSink sink{APPLOG_TRACE};
    // Number of records the sink already held when the test began; logged() drops that many from
    // the front.
    size_t baseline = 0;
    // Each fixture gets its own directory, so fixed names such as out.dat and in.dat never collide
    // between tests.
    TempDir dir;
};

// ------------------------------------------------------------ exact bytes

struct ExactCase {
    const char* name;
    std::function<void(CDataArchive&)> write;
    Bytes expected;
};

TEST_F(DataArchiveTest, WritesLittleEndianBytes) {
    const Bytes run = pattern(10000);
    // Words go out low byte first: 0x24780203 becomes 03 02 78 24. A byte between two words takes
    // exactly one byte with no padding, so the trailing 0x66 starts at offset 5. The two
    // 10000-byte runs are larger than the default 4096-byte buffer, so they check that the bytes
    // stay in order across flushes.
    const std::vector<ExactCase> cases = {
        {"known word", [](CDataArchive& a) { a << uint32_t{0x24780203}; }, {0x03, 0x02, 0x78, 0x24}},
        {"zero", [](CDataArchive& a) { a << uint32_t{0}; }, {0, 0, 0, 0}},
        {"all ones", [](CDataArchive& a) { a << uint32_t{0xFFFFFFFF}; }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"top and bottom bit", [](CDataArchive& a) { a << uint32_t{0x80000001}; }, {0x01, 0, 0, 0x80}},
        {"signed -2 as a word", [](CDataArchive& a) { a << static_cast<uint32_t>(int32_t{-2}); },
         {0xFE, 0xFF, 0xFF, 0xFF}},
        {"one byte", [](CDataArchive& a) { a << static_cast<unsigned char>(0xAB); }, {0xAB}},
        {"byte between words",
         [](CDataArchive& a) { a << uint32_t{0x11223344} << static_cast<unsigned char>(0x55) << uint32_t{0x66}; },
         {0x44, 0x33, 0x22, 0x11, 0x55, 0x66, 0, 0, 0}},
        {"bytes kept in order",
         [](CDataArchive& a) {
             const unsigned char text[] = {'a', 'b', 'c'};
             a.WriteBytes(text, 3);
             a.Write(text, 2);
         },
         {'a', 'b', 'c', 'a', 'b'}},
        {"empty runs write nothing",
         [](CDataArchive& a) {
             const unsigned char one = 1;
             EXPECT_EQ(TRUE, a.WriteBytes(&one, 0));
             a << one;
         },
         {1}},
        {"10000 bytes through WriteBytes", [&run](CDataArchive& a) { a.WriteBytes(run.data(), 10000); }, run},
        {"10000 bytes through Write", [&run](CDataArchive& a) { a.Write(run.data(), 10000); }, run},
    };
    for (const ExactCase& c : cases) {
        // SCOPED_TRACE names the case in any failure message, because all cases share one loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, store(c.write));
    }
    // None of the successful writes may log anything.
    EXPECT_TRUE(loggedTexts().empty());
}

// ------------------------------------------------------------ round trips

// One item of a recorded sequence, written with one operation and read back
// with its counterpart.
struct Item {
    // A BYTE item carries its value in word, which is truncated to unsigned char when written.
    // Only BYTES and RUN items use data.
    enum Kind { WORD, BYTE, BYTES, RUN } kind;
    uint32_t word;
    Bytes data;
};

std::vector<Item> sampleItems() {
    std::vector<Item> items;
    // The words sit on byte-carry and sign boundaries (0x7F/0x80, 0xFF/0x100, 0xFFFF/0x10000,
    // 0x7FFFFFFF/0x80000000) and include the signed extremes cast to unsigned.
    for (uint32_t word : {0u, 1u, 0x7Fu, 0x80u, 0xFFu, 0x100u, 0xFFFFu, 0x10000u, 0x7FFFFFFFu, 0x80000000u,
                          0xFFFFFFFFu, 0x24780203u, static_cast<uint32_t>(int32_t{-1}),
                          static_cast<uint32_t>(INT32_MIN)}) {
        items.push_back({Item::WORD, word, {}});
    }
    for (unsigned value : {0u, 1u, 0x7Fu, 0x80u, 0xFFu}) {
        items.push_back({Item::BYTE, value, {}});
    }
    unsigned seed = 1;
    // The lengths bracket the 128-byte and 4096-byte buffers (127/128/129 and 4095/4096/4097) and
    // exceed both at 10000. The word and byte pushed after each block move the start of later
    // items away from aligned offsets.
    for (size_t length : {1u, 3u, 127u, 128u, 129u, 300u, 4095u, 4096u, 4097u, 10000u}) {
        items.push_back({Item::BYTES, 0, pattern(length, seed++)});
        // seed has already advanced, so every length gets a different word. In the first pass the
        // block uses seed 1 and the word is 0xA5A5A5A5 + 2 = 0xA5A5A5A7. The run then uses seed 2,
        // and the byte is 3.
        items.push_back({Item::WORD, 0xA5A5A5A5u + seed, {}});
        items.push_back({Item::RUN, 0, pattern(length, seed++)});
        items.push_back({Item::BYTE, seed & 0xFF, {}});
    }
    return items;
}

TEST_F(DataArchiveTest, EveryOperationRoundTripsWithAnyBufferSize) {
    const std::vector<Item> items = sampleItems();
    // 128 is the smallest size the archive keeps (see BufferSizeAndMode), and 200 is not a power
    // of two. Together they make refills fall at many different places inside items.
    for (int bufferSize : {128, 200, 4096}) {
        SCOPED_TRACE("buffer " + std::to_string(bufferSize));
        const Bytes stored = store(
            [&items](CDataArchive& a) {
                for (const Item& item : items) {
                    switch (item.kind) {
                    case Item::WORD: a << item.word; break;
                    case Item::BYTE: a << static_cast<unsigned char>(item.word); break;
                    case Item::BYTES: EXPECT_EQ(TRUE, a.WriteBytes(item.data.data(), item.data.size())); break;
                    case Item::RUN: EXPECT_EQ(TRUE, a.Write(item.data.data(), item.data.size())); break;
                    }
                }
            },
            bufferSize);

        std::fstream file(fileWith(stored), kIn);
        // Loading uses the same buffer size as storing, so both directions are exercised at each
        // size.
        CDataArchive archive(file, CDataArchive::load, bufferSize);
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE("item " + std::to_string(i));
            const Item& item = items[i];
            switch (item.kind) {
            case Item::WORD: {
                // The target starts as 0xDEADBEEF, so a read that leaves it untouched cannot pass.
                uint32_t word = 0xDEADBEEF;
                archive >> word;
                EXPECT_EQ(item.word, word);
                break;
            }
            case Item::BYTE: {
                unsigned char byte = 0;
                archive >> byte;
                EXPECT_EQ(item.word, byte);
                break;
            }
            case Item::BYTES: {
                Bytes back(item.data.size());
                EXPECT_EQ(TRUE, archive.ReadBytes(back.data(), back.size()));
                EXPECT_EQ(item.data, back);
                break;
            }
            case Item::RUN: {
                Bytes back(item.data.size());
                // Read returns how many bytes it delivered. ReadBytes returns only TRUE or FALSE
                // for a complete read.
                EXPECT_EQ(item.data.size(), archive.Read(back.data(), back.size()));
                EXPECT_EQ(item.data, back);
                break;
            }
            }
        }
        EXPECT_EQ(DATA_ARCHIVE_OK, archive.GetError());
        // No input may remain, so the stored file holds nothing beyond the items.
        EXPECT_EQ(0, archive.GetRemainingInput());
    }
    EXPECT_TRUE(loggedTexts().empty());
}

// Words at every offset around the end of a 128-byte buffer: the refill
// must carry the unconsumed bytes over.
TEST_F(DataArchiveTest, ValuesStraddlingTheBufferEndAreWhole) {
    const Bytes bytes = pattern(1024);
    const std::string path = fileWith(bytes);
    // Decodes four bytes low first, the same order in which the archive writes words.
    auto wordAt = [&bytes](size_t at) {
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
               static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    // With a 128-byte buffer, lead 125 leaves three of the word's bytes in the first fill, and the
    // fourth comes from the refill. From lead 128 on, the word lies wholly in the second fill.
    for (unsigned lead = 120; lead <= 132; ++lead) {
        SCOPED_TRACE("lead " + std::to_string(lead));
        std::fstream file(path, kIn);
        CDataArchive archive(file, CDataArchive::load, 128);
        Bytes skipped(lead);
        // Reading exactly lead bytes leaves the read position at offset lead.
        ASSERT_EQ(TRUE, archive.ReadBytes(skipped.data(), lead));
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + lead), skipped);
        uint32_t word = 0;
        archive >> word;
        EXPECT_EQ(wordAt(lead), word);
        unsigned char byte = 0;
        archive >> byte;
        EXPECT_EQ(bytes[lead + 4], byte);
        // A run larger than the buffer, starting inside it.
        Bytes run(300);
        // The 300-byte run is larger than the whole 128-byte buffer and starts wherever the byte
        // left off, so it must span more than one refill.
        EXPECT_EQ(300u, archive.Read(run.data(), 300));
        EXPECT_EQ(Bytes(bytes.begin() + lead + 5, bytes.begin() + lead + 305), run);
        Bytes more(260);
        // These reads end at lead + 565, at most 697, well inside the 1024-byte file. Every read
        // is therefore complete and the error must stay OK.
        EXPECT_EQ(TRUE, archive.ReadBytes(more.data(), 260));
        EXPECT_EQ(Bytes(bytes.begin() + lead + 305, bytes.begin() + lead + 565), more);
        EXPECT_EQ(DATA_ARCHIVE_OK, archive.GetError());
    }
}

// ------------------------------------------------------------ short input

struct ShortCase {
    const char* name;
    size_t fileLength;
    std::function<void(CDataArchive&, const Bytes&)> check;
};

TEST_F(DataArchiveTest, ShortInputGivesZerosAndAnError) {
    const std::vector<ShortCase> cases = {
        {"empty file, word", 0,
         [](CDataArchive& a, const Bytes&) {
             uint32_t word = 0xDEADBEEF;
             a >> word;
             EXPECT_EQ(0u, word);
         }},
        {"half a word is no word", 6,
         [](CDataArchive& a, const Bytes& file) {
             // The 6-byte file holds one whole word and two spare bytes. The second read must give
             // 0 and not a partial value built from those two bytes.
             uint32_t first = 0, second = 0xDEADBEEF;
             a >> first >> second;
             EXPECT_EQ(static_cast<uint32_t>(file[0] | file[1] << 8 | file[2] << 16 | file[3] << 24), first);
             EXPECT_EQ(0u, second);
         }},
        {"empty file, byte", 0,
         [](CDataArchive& a, const Bytes&) {
             unsigned char byte = 0x5A;
             a >> byte;
             EXPECT_EQ(0, byte);
         }},
        {"run longer than the file and the buffer", 200,
         [](CDataArchive& a, const Bytes& file) {
             // The target is pre-filled with 0xEE, so the zeros after the file's 200 bytes show
             // that the archive cleared the part it could not fill.
             Bytes got(1000, 0xEE);
             EXPECT_EQ(FALSE, a.ReadBytes(got.data(), 1000));
             EXPECT_EQ(Bytes(file.begin(), file.end()), Bytes(got.begin(), got.begin() + 200));
             EXPECT_EQ(Bytes(800, 0), Bytes(got.begin() + 200, got.end()));
         }},
        {"large Read counts what arrived", 4100,
         [](CDataArchive& a, const Bytes& file) {
             Bytes got(9000, 0xEE);
             // Read still reports the 4100 bytes that arrived, and it zeroes the other 4900.
             EXPECT_EQ(4100u, a.Read(got.data(), 9000));
             EXPECT_EQ(file, Bytes(got.begin(), got.begin() + 4100));
             EXPECT_EQ(Bytes(4900, 0), Bytes(got.begin() + 4100, got.end()));
         }},
        {"reads after the end stay zero", 4,
         [](CDataArchive& a, const Bytes&) {
             uint32_t word = 0;
             a >> word;
             // A 4-byte file gives exactly one whole word with no error. Only the reads after it
             // fail.
             EXPECT_EQ(DATA_ARCHIVE_OK, a.GetError());
             for (int i = 0; i < 3; ++i) {
                 word = 1;
                 a >> word;
                 EXPECT_EQ(0u, word);
             }
         }},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = pattern(c.fileLength, 5);
        std::fstream file(fileWith(bytes), kIn);
        // A 128-byte buffer makes the 200-byte and 4100-byte files take several refills before
        // running out.
        CDataArchive archive(file, CDataArchive::load, 128);
        c.check(archive, bytes);
        // These three checks hold for every case, including those whose earlier reads succeeded.
        // Once input runs short, the archive stays invalid and at end of file.
        EXPECT_EQ(DATA_ARCHIVE_SHORT_READ, archive.GetError());
        EXPECT_EQ(FALSE, archive.IsValid());
        EXPECT_EQ(TRUE, archive.IsEof());
    }
    // Running out of input is the caller's to judge: nothing is logged.
    EXPECT_TRUE(loggedTexts().empty());
}

// A caller's buffer fenced by guard bytes: however long the run asked for,
// the archive fills only its buffer.
TEST_F(DataArchiveTest, LongReadsStayInsideTheArchiveBuffer) {
    const Bytes bytes = pattern(3000, 2);
    for (size_t fileLength : {50u, 3000u}) {
        SCOPED_TRACE("file " + std::to_string(fileLength));
        std::fstream file(fileWith(Bytes(bytes.begin(), bytes.begin() + fileLength)), kIn);
        // 64 guard bytes, then the 128 bytes the archive will use, then 64 more guard bytes, all
        // set to 0xC3.
        Bytes fenced(64 + 128 + 64, 0xC3);
        {
            // The extra argument gives the archive the middle 128 bytes of fenced as its buffer.
            CDataArchive archive(file, CDataArchive::load, 128, fenced.data() + 64);
            Bytes got(2000);
            const BOOL whole = archive.ReadBytes(got.data(), 2000);
            // The 50-byte file can supply only 50 bytes, so ReadBytes must return FALSE. The
            // 3000-byte file covers all 2000.
            const size_t expectedLength = fileLength < 2000 ? fileLength : 2000;
            EXPECT_EQ(fileLength >= 2000 ? TRUE : FALSE, whole);
            EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + expectedLength),
                      Bytes(got.begin(), got.begin() + expectedLength));
        }
        // The guards are checked after the archive is destroyed, so neither its reads nor its
        // teardown wrote outside the 128 bytes it was given.
        EXPECT_EQ(Bytes(64, 0xC3), Bytes(fenced.begin(), fenced.begin() + 64));
        EXPECT_EQ(Bytes(64, 0xC3), Bytes(fenced.end() - 64, fenced.end()));
    }
}

// ------------------------------------------------------------ failed output

struct FullCase {
    const char* name;
    std::function<void(CDataArchive&)> write;
};

TEST_F(DataArchiveTest, WriteFailuresReachTheCaller) {
    const Bytes run = pattern(10000);
    // The cases find the failure only at Close, once 5000 words (20000 bytes) overflow the buffer,
    // and with runs larger than the buffer.
    const std::vector<FullCase> cases = {
        {"one word, seen at Close", [](CDataArchive& a) { a << uint32_t{1}; }},
        {"words beyond the buffer",
         [](CDataArchive& a) {
             for (uint32_t i = 0; i < 5000; ++i) {
                 a << i;
             }
         }},
        {"large run written through", [&run](CDataArchive& a) { a.Write(run.data(), 10000); }},
        {"large WriteBytes", [&run](CDataArchive& a) { a.WriteBytes(run.data(), 10000); }},
    };
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases in the loop have already logged, so their count is taken first and each
        // case is judged on its own.
        const size_t before = loggedTexts().size();
        // Opening /dev/full succeeds, but every write to it fails with no space left. Only the
        // writing can fail.
        std::fstream file("/dev/full", kOut);
        ASSERT_TRUE(file.is_open());
        CDataArchive archive(file, CDataArchive::store);
        c.write(archive);
        EXPECT_EQ(FALSE, archive.Flush());
        // Close also returns FALSE, and the error recorded earlier is still there afterwards.
        EXPECT_EQ(FALSE, archive.Close());
        EXPECT_EQ(DATA_ARCHIVE_WRITE_FAILED, archive.GetError());
        // One message, however many words followed the failure.
        const std::vector<logtest::Record> records = logged();
        ASSERT_EQ(before + 1, records.size());
        // The expected text names Flush in every case, including the Write and WriteBytes runs.
        EXPECT_EQ("[CDataArchive::Flush] Output stream write failed", records.back().text);
        EXPECT_EQ(APPLOG_ERROR, records.back().severity);
    }
}

// ------------------------------------------------------------ misuse

struct MisuseCase {
    const char* name;
    // CDataArchive::load or CDataArchive::store.
    unsigned int mode;
    bool open;  // the stream is open (on an existing file)
    std::function<void(CDataArchive&)> act;
    std::vector<std::string> texts;
    APPLOG_SEVERITY severity;
    DATA_ARCHIVE_ERROR error;
};

TEST_F(DataArchiveTest, MisuseIsLoggedAndRecorded) {
    // The array is static, so the lambdas with empty capture lists can still refer to it.
    static unsigned char scratch[16];
    // A read of zero bytes logs the same debug message as a null buffer but leaves the error at
    // OK. A word read while storing is reported from FillBuffer, not Read. A hundred words to a
    // closed stream log only one message.
    const std::vector<MisuseCase> cases = {
        {"Read from a closed stream", CDataArchive::load, false,
         [](CDataArchive& a) { EXPECT_EQ(0u, a.Read(scratch, 4)); },
         {"[CDataArchive::Read] Input stream unavailable"}, APPLOG_ERROR, DATA_ARCHIVE_READ_FAILED},
        {"Read into null", CDataArchive::load, true, [](CDataArchive& a) { EXPECT_EQ(0u, a.Read(nullptr, 4)); },
         {"[CDataArchive::Read] Invalid buffer passed"}, APPLOG_DEBUG, DATA_ARCHIVE_INVALID_BUFFER},
        {"Read of nothing", CDataArchive::load, true, [](CDataArchive& a) { EXPECT_EQ(0u, a.Read(scratch, 0)); },
         {"[CDataArchive::Read] Invalid buffer passed"}, APPLOG_DEBUG, DATA_ARCHIVE_OK},
        {"Read while storing", CDataArchive::store, true,
         [](CDataArchive& a) { EXPECT_EQ(0u, a.Read(scratch, 4)); },
         {"[CDataArchive::Read] Archive is not loading"}, APPLOG_ERROR, DATA_ARCHIVE_WRONG_DIRECTION},
        {"word read while storing", CDataArchive::store, true,
         [](CDataArchive& a) {
             uint32_t word = 7;
             a >> word;
             EXPECT_EQ(0u, word);
         },
         {"[CDataArchive::FillBuffer] Archive is not loading"}, APPLOG_ERROR, DATA_ARCHIVE_WRONG_DIRECTION},
        {"Write to a closed stream", CDataArchive::store, false,
         [](CDataArchive& a) { EXPECT_EQ(FALSE, a.Write(scratch, 4)); },
         {"[CDataArchive::Write] Output stream unavailable"}, APPLOG_ERROR, DATA_ARCHIVE_WRITE_FAILED},
        {"word to a closed stream, many times", CDataArchive::store, false,
         [](CDataArchive& a) {
             for (uint32_t i = 0; i < 100; ++i) {
                 a << i;
             }
         },
         {"[CDataArchive::Write] Output stream unavailable"}, APPLOG_ERROR, DATA_ARCHIVE_WRITE_FAILED},
        {"Write from null", CDataArchive::store, true,
         [](CDataArchive& a) { EXPECT_EQ(FALSE, a.Write(nullptr, 4)); },
         {"[CDataArchive::Write] Invalid buffer passed"}, APPLOG_DEBUG, DATA_ARCHIVE_INVALID_BUFFER},
        {"Write while loading", CDataArchive::load, true,
         [](CDataArchive& a) { EXPECT_EQ(FALSE, a.Write(scratch, 4)); },
         {"[CDataArchive::Write] Archive is not storing"}, APPLOG_ERROR, DATA_ARCHIVE_WRONG_DIRECTION},
        {"word written while loading", CDataArchive::load, true, [](CDataArchive& a) { a << uint32_t{1}; },
         {"[CDataArchive::Write] Archive is not storing"}, APPLOG_ERROR, DATA_ARCHIVE_WRONG_DIRECTION},
    };
    const std::string path = fileWith(pattern(64));
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = logged().size();
        std::fstream file;
        if (c.open) {
            // Storing cases open the existing file with in and out and without trunc, so its 64
            // bytes survive and the final check can tell whether anything was written.
            file.open(path, (c.mode & CDataArchive::load) != 0 ? kIn : (kIn | std::ios_base::out));
            ASSERT_TRUE(file.is_open());
        }
        // In the closed cases the fstream is default-constructed and never opened.
        CDataArchive archive(file, c.mode);
        c.act(archive);
        EXPECT_EQ(c.error, archive.GetError());
        std::vector<logtest::Record> records = logged();
        // Messages from earlier cases are dropped, so c.texts is compared with this case's
        // messages alone.
        records.erase(records.begin(), records.begin() + static_cast<long>(before));
        std::vector<std::string> texts;
        for (const logtest::Record& record : records) {
            texts.push_back(record.text);
            EXPECT_EQ(c.severity, record.severity);
        }
        EXPECT_EQ(c.texts, texts);
        // Each archive is aborted before the next case opens the same path again.
        archive.Abort();
    }
    // The storing cases on the open file wrote nothing into it.
    EXPECT_EQ(pattern(64), readFile(path));
}

TEST_F(DataArchiveTest, MissingFileIsReportedOnceWithAPause) {
    std::fstream file(dir.file("absent.dat"), kIn);
    ASSERT_FALSE(file.is_open());
    // The open failed, so the stream arrives with its fail bit set.
    CDataArchive archive(file, CDataArchive::load);

    const auto start = std::chrono::steady_clock::now();
    uint32_t word = 9;
    archive >> word;
    const auto firstRead = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(0u, word);
    // The first failed fill must pause for at least 450 ms.
    EXPECT_GE(firstRead, std::chrono::milliseconds(450));

    // Later reads neither log nor pause again: all of them take less than
    // one pause.
    const auto again = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        archive >> word;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(440));
    Bytes run(16);
    // A Read on the failed stream returns 0 and adds a message of its own.
    EXPECT_EQ(0u, archive.Read(run.data(), 16));

    EXPECT_EQ(DATA_ARCHIVE_READ_FAILED, archive.GetError());
    // FillBuffer reports the fail bit and then the unavailable stream, once each, on the first
    // word read. The twenty word reads after it add nothing, and the Read call adds the third
    // message.
    const std::vector<std::string> expected = {"[CDataArchive::FillBuffer] Input stream had fail bit set",
                                               "[CDataArchive::FillBuffer] Input stream unavailable",
                                               "[CDataArchive::Read] Input stream unavailable"};
    EXPECT_EQ(expected, loggedTexts());
}

TEST_F(DataArchiveTest, BadStreamSkipsTheFailBitMessage) {
    std::fstream file(fileWith(pattern(16)), kIn);
    // Only badbit is set. The expected log holds the unavailable message alone, and the read must
    // not pause.
    file.setstate(std::ios_base::badbit);
    CDataArchive archive(file, CDataArchive::load);
    const auto start = std::chrono::steady_clock::now();
    unsigned char byte = 1;
    archive >> byte;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(440)) << "no pause";
    EXPECT_EQ(0, byte);
    EXPECT_EQ(std::vector<std::string>{"[CDataArchive::FillBuffer] Input stream unavailable"}, loggedTexts());
}

// ------------------------------------------------------------ construction and lifecycle

TEST_F(DataArchiveTest, BufferSizeAndMode) {
    std::fstream file(dir.file("size.dat"), kOut);
    unsigned char supplied[64];
    std::memset(supplied, 0x77, sizeof(supplied));
    {
        // 16 is below the 128-byte minimum, so the archive keeps 128 bytes of its own. The check
        // on supplied after the scope shows the array was never touched.
        CDataArchive tooSmall(file, CDataArchive::store, 16, supplied);
        EXPECT_EQ(128u, tooSmall.GetBufferSize());
        EXPECT_EQ(TRUE, tooSmall.IsStoring());
        EXPECT_EQ(FALSE, tooSmall.IsLoading());
        // noByteSwap is reported even though only store was passed.
        EXPECT_NE(0u, tooSmall.GetMode() & CDataArchive::noByteSwap);
        tooSmall << uint32_t{0x01020304};
        tooSmall.Abort();
    }
    // The too-small buffer was not used.
    EXPECT_EQ(Bytes(64, 0x77), Bytes(supplied, supplied + 64));

    std::fstream other(dir.file("size2.dat"), kOut);
    unsigned char own[256] = {};
    // 256 meets the minimum, so the supplied array becomes the buffer. The word's bytes appear in
    // it before any flush: own[0] is 0x03 and own[3] is 0x24.
    CDataArchive archive(other, CDataArchive::store, 256, own);
    EXPECT_EQ(256u, archive.GetBufferSize());
    archive << uint32_t{0x24780203};
    EXPECT_EQ(0x03, own[0]);
    EXPECT_EQ(0x24, own[3]);

    std::fstream input(fileWith(pattern(8)), kIn);
    CDataArchive loading(input, CDataArchive::load);
    // With no size given the buffer is 4096 bytes.
    EXPECT_EQ(4096u, loading.GetBufferSize());
    EXPECT_EQ(TRUE, loading.IsLoading());
    EXPECT_EQ(CDataArchive::load | CDataArchive::noByteSwap, loading.GetMode());
}

TEST_F(DataArchiveTest, DestructorFlushesAndClosesUnlessTold) {
    const std::string path = dir.file("dtor.dat");
    std::fstream file(path, kOut);
    {
        CDataArchive archive(file, CDataArchive::store);
        // No Close or Flush is called, so the bytes and the closed stream checked below come from
        // the destructor alone.
        archive << uint32_t{0x24780203};
    }
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ((Bytes{0x03, 0x02, 0x78, 0x24}), readFile(path));

    // Without the flush the buffered bytes are dropped.
    std::fstream dropped(path, kOut);
    {
        // noFlushOnDelete drops the buffered word, but the destructor still closes the stream. The
        // file was truncated at open, so it stays empty.
        CDataArchive archive(dropped, CDataArchive::store | CDataArchive::noFlushOnDelete);
        archive << uint32_t{1};
    }
    EXPECT_FALSE(dropped.is_open());
    EXPECT_TRUE(readFile(path).empty());
    EXPECT_TRUE(loggedTexts().empty());
}

// A loading Flush hands the stream back at the first unconsumed byte, so the
// caller may seek and read on; Reset forgets what was buffered.
TEST_F(DataArchiveTest, LoadingFlushRepositionsTheStream) {
    const Bytes bytes = pattern(1000, 4);
    std::fstream file(fileWith(bytes), kIn);
    CDataArchive archive(file, CDataArchive::load);
    uint32_t word = 0;
    archive >> word;
    // The first fill pulled all 1000 bytes into the 4096-byte buffer, and one word consumed 4 of
    // them, leaving 996.
    EXPECT_EQ(996, archive.GetRemainingInput());
    EXPECT_EQ(TRUE, archive.Flush());
    // Flush moves the stream back from 1000 to 4, the first byte not consumed.
    EXPECT_EQ(std::streampos(4), file.tellg());

    // The buffer is empty after the flush, so the next read refills from wherever the caller
    // seeked.
    file.seekg(100);
    unsigned char byte = 0;
    archive >> byte;
    EXPECT_EQ(bytes[100], byte);

    // Reading past the end, then seeking back, reads real bytes again.
    Bytes tail(2000);
    // After the byte at 100 the position is 101, so 1000 - 101 = 899 bytes remain, and the read of
    // 2000 records a short read.
    EXPECT_EQ(899u, archive.Read(tail.data(), 2000));
    EXPECT_EQ(DATA_ARCHIVE_SHORT_READ, archive.GetError());
    archive.Flush();
    // Flush drops the buffer and ClearError resets the short read. Only with both does the read
    // after the seek to 10 succeed with no error.
    archive.ClearError();
    file.seekg(10);
    archive >> byte;
    EXPECT_EQ(bytes[10], byte);
    EXPECT_EQ(DATA_ARCHIVE_OK, archive.GetError());

    // Reset drops the buffered input without moving the stream.
    archive.Reset();
    // The previous fill read the rest of the file, so the stream sits at its end. With the buffer
    // dropped, the next read finds nothing.
    archive >> byte;
    EXPECT_EQ(0, byte);
    EXPECT_EQ(DATA_ARCHIVE_SHORT_READ, archive.GetError());
}

TEST_F(DataArchiveTest, RemainingInputIsUnknownWhenStoringOrClosed) {
    std::fstream out(dir.file("r.dat"), kOut);
    CDataArchive storing(out, CDataArchive::store);
    // -1 is the value for unknown, returned both for a storing archive and for a loading one on an
    // unopened stream.
    EXPECT_EQ(-1, storing.GetRemainingInput());
    std::fstream closed;
    CDataArchive loading(closed, CDataArchive::load);
    EXPECT_EQ(-1, loading.GetRemainingInput());
}

TEST_F(DataArchiveTest, SyncPathReportsMissingFiles) {
    const std::string path = fileWith(pattern(10));
    // A file and a directory are both accepted without any message.
    EXPECT_EQ(TRUE, CDataArchive::SyncPath(path.c_str()));
    EXPECT_EQ(TRUE, CDataArchive::SyncPath(dir.path.c_str()));
    EXPECT_TRUE(loggedTexts().empty());
    EXPECT_EQ(FALSE, CDataArchive::SyncPath(dir.file("absent").c_str()));
    EXPECT_EQ(FALSE, CDataArchive::SyncPath(nullptr));
    // The missing path and the null path together log exactly one message.
    ASSERT_EQ(1u, loggedTexts().size());
}

}  // namespace
