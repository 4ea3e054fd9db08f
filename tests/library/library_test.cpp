// The LAS library's checks, header recomputation, argument checks and banner. Files are built
// byte by byte (las_bytes.h), and header fields are read back at their standard offsets.
#include "Quorvex_LiDAR.h"
#include "las_bytes.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <string>
#include <sys/stat.h>
#include <vector>

using fixture::Bytes;
using fixture::HeaderLayout;
using unit::expect_fatal;
using unit::printed;

namespace {

// Exercises the LAS library through its public functions and compares each printed message in
// full, together with the return value or the bytes left on disk. Inputs are mostly assembled in
// memory by version_1x and las, written under short names, and handed to the library by name.
// Calls expected to return run inside printed, and calls expected to end the program run inside
// expect_fatal. The update_header tests add a second path: updated rewrites a file in place, and
// fields_of decodes the result for comparison with figures worked out by hand or by a plain count.
// Fixture tests use relative file names and create the files they need themselves.
class Library : public unit::InTempDir {};

// Lays the file out as header, then vlrs, then records, and patches nothing in the header to
// match. A caller passing vlrs must set h.offset itself, and h.count stays whatever the caller put
// there, which lets tests store a wrong count on purpose.
Bytes las(const HeaderLayout& h, const std::vector<Bytes>& records = {}, const Bytes& vlrs = {}) {
    Bytes b = fixture::header(h);
    fixture::append(b, vlrs);
    for (const Bytes& r : records) fixture::append(b, r);
    return b;
}

// Builds the header layout of a version 1.minor file. With reclen left at -1 the callers append
// records of 20, 28 or 34 bytes for formats 0, 1 and 3; passing a number forces a record length
// that may disagree with the format.
HeaderLayout version_1x(uint8_t minor, uint8_t format, int reclen = -1) {
    HeaderLayout s;
    s.minor = minor;
    s.format = format;
    s.reclen = reclen;
    return s;
}

// ---------------------------------------------------------------------------------------------
// file_access, check_file_extension, error_msg
// ---------------------------------------------------------------------------------------------

TEST_F(Library, FileAccess) {
    fixture::write_text("here.las", "x");
    // Starting from -2, which is neither 0 nor -1, makes a result that was never assigned fail the
    // comparison.
    int16_t result = -2;
    EXPECT_EQ(printed([&] { result = file_access("here.las"); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed([&] { result = file_access("gone.las"); }), "Unable to open file gone.las in file_access()\n");
    EXPECT_EQ(result, -1);
}

// check_file_extension and check_file_extension_any_case side by side: what each prints, and
// -1 exactly when it prints. Only ASCII letters fold in the second: '[' and '{' differ by the
// same bit as 'A' and 'a'.
TEST(CheckFileExtension, Table) {
    struct Case {
        const char* name;
        const char* extension;
        const char* exact;     // check_file_extension's message; "" when it accepts the name
        const char* any_case;  // check_file_extension_any_case's
    };
    // The shortest acceptable name is one character, a dot and the extension, so five characters
    // for "las". ".las" has four and is too short. "abcde" has five and passes the length test,
    // but the character before its last three is 'b', not a dot, so it gets the other message.
    const char* const too_short_las = "\nFile name (.las) is too short\n";
    const char* const no_dot = "\nExtension of file abcde should be preceeded by a dot (.)\n";
    const Case cases[] = {
        {"a.las", "las", "", ""},
        {"a.b.las", "las", "", ""},
        {"dir/x.asc", "asc", "", ""},
        {".las", "las", too_short_las, too_short_las},
        {"las", "las", "\nFile name (las) is too short\n", "\nFile name (las) is too short\n"},
        {"", "las", "\nFile name () is too short\n", "\nFile name () is too short\n"},
        {"abcde", "las", no_dot, no_dot},
        {"a.lasx", "las", "\nExtension of file a.lasx should be preceeded by a dot (.)\n",
         "\nExtension of file a.lasx should be preceeded by a dot (.)\n"},
        {"a.LAS", "las", "\nFile extension of a.LAS is not .las\n", ""},
        {"Tile.Las", "las", "\nFile extension of Tile.Las is not .las\n", ""},
        {"dir/DEM.FLT", "flt", "\nFile extension of dir/DEM.FLT is not .flt\n", ""},
        {"a.las", "LAS", "\nFile extension of a.las is not .LAS\n", ""},
        {"dem.asc", "flt", "\nFile extension of dem.asc is not .flt\n", "\nFile extension of dem.asc is not .flt\n"},
        {"a.LAZ", "las", "\nFile extension of a.LAZ is not .las\n", "\nFile extension of a.LAZ is not .las\n"},
        {"x.[as", "{as", "\nFile extension of x.[as is not .{as\n", "\nFile extension of x.[as is not .{as\n"},
    };
    for (const Case& c : cases) {
        int16_t result = -2;
        EXPECT_EQ(printed([&] { result = check_file_extension(c.name, c.extension); }), c.exact) << c.name;
        // The first character of the expected message decides the expected result: an empty string
        // starts with the terminator and gives 0, and a non-empty one gives -1. A case therefore
        // needs no separate result column.
        EXPECT_EQ(result, *c.exact ? -1 : 0) << c.name;
        EXPECT_EQ(printed([&] { result = check_file_extension_any_case(c.name, c.extension); }), c.any_case)
            << c.name;
        EXPECT_EQ(result, *c.any_case ? -1 : 0) << c.name;
    }
}

TEST(ErrorMsg, EachCode) {
    EXPECT_EQ(printed([] { error_msg(1, "a.las"); }), "\nFile a.las does NOT exist\n");
    EXPECT_EQ(printed([] { error_msg(2, "a.las"); }), "\nFile a.las already exists\n");
    EXPECT_EQ(printed([] { error_msg(3, "a.las"); }), "\nSame file name (a.las) has been specified twice\n");
    // Codes outside 1 to 3 print nothing at all, not even a newline.
    for (int code : {0, 4, -1}) EXPECT_EQ(printed([&] { error_msg(code, "a.las"); }), "") << code;
}

// ---------------------------------------------------------------------------------------------
// fatal_io
// ---------------------------------------------------------------------------------------------

// A stream whose writes take nothing and name no cause, as a device or a filter stream may:
// fwrite comes back short and leaves errno alone.
FILE* stream_refusing_writes() {
    // The value-initialised struct leaves the other callbacks null, so only writing is customised.
    // For a cookie stream, a write callback returning 0 signals an error, and this one does so
    // without touching errno.
    cookie_io_functions_t io{};
    io.write = [](void*, const char*, size_t) -> ssize_t { return 0; };
    return fopencookie(nullptr, "w", io);
}

TEST_F(Library, FatalIoReportsTheFailingCallsReasonOrNone) {
    // errno left by an earlier call (a stat of an output that does not exist yet, say) must not
    // become the reason of a later write that set none.
    expect_fatal(
        [] {
            FILE* f = stream_refusing_writes();
            // Without buffering, the four bytes go to the write callback during fwrite itself. In
            // a buffered stream they would simply be stored, fwrite would return 4, and fatal_io
            // would not be reached.
            setvbuf(f, nullptr, _IONBF, 0);
            errno = ENOENT;
            struct stat st {};
            stat("not-here.las", &st);
            // Clearing errno just before the write is what drops the reason left by stat. The
            // refused write sets none, so fatal_io finds 0 and prints the message without a colon
            // and reason.
            errno = 0;
            if (std::fwrite("abcd", 1, 4, f) != 4) fatal_io("write", "out.las", f);
        },
        "\nFailed to write out.las\n");
    expect_fatal(
        [] {
            errno = 0;
            // A null stream is accepted when there is none to ask about end of file; the reason
            // then rests on errno alone, and with errno at 0 the message stops after the name.
            fatal_io("close", "out.las", nullptr);
        },
        "\nFailed to close out.las\n");
    // A reason the failing call gave is printed, and a stream at its end says so whatever errno
    // holds.
    expect_fatal(
        [] {
            errno = ENOSPC;
            fatal_io("write", "out.las", nullptr);
        },
        "\nFailed to write out.las: No space left on device\n");
    fixture::write_text("short.las", "LAS");
    expect_fatal(
        [] {
            FILE* f = std::fopen("short.las", "rb");
            char buf[8];
            // The file holds 3 bytes and 8 are requested, so fread returns 3 and sets the
            // end-of-file flag. The EIO planted here must lose to that flag, otherwise the message
            // would read as an input/output error.
            errno = EIO;
            if (std::fread(buf, 1, sizeof buf, f) != sizeof buf) fatal_io("read", "short.las", f);
        },
        "\nFailed to read short.las: unexpected end of file\n");
}

TEST_F(Library, CheckedIoClearsErrnoCallsOnceAndNamesTheAction) {
    // A call that succeeds is made once and ends nothing, whatever errno held before it.
    int calls = 0;
    errno = EIO;
    // The callable returns true on its first run, because ++calls gives 1. The counter would
    // expose a second run, which matters for actions such as a write that must not be repeated.
    EXPECT_EQ(printed([&] { checked_io("write", "out.las", nullptr, [&] { return ++calls > 0; }); }), "");
    EXPECT_EQ(calls, 1);
    // A failing call sees errno cleared: one that sets no reason reports none, not the earlier one.
    expect_fatal(
        [] {
            errno = ENOENT;
            // Unlike the fatal_io test, nothing here clears errno between the planted ENOENT and
            // the failure. The message can only come out without a reason if checked_io resets
            // errno before it runs the callable.
            checked_io("write", "out.las", nullptr, [] { return false; });
        },
        "\nFailed to write out.las\n");
    // The reason the call gave, after the action as the caller names it.
    expect_fatal(
        [] {
            checked_io("sync", "out.las", nullptr, [] {
                errno = EIO;
                return false;
            });
        },
        "\nFailed to sync out.las: Input/output error\n");
    expect_fatal(
        [] {
            // The action text is placed directly between "Failed to " and the file name, so a
            // caller has to phrase it to read as a sentence with the name at its end.
            checked_io("rename the finished output to", "out.las", nullptr, [] {
                errno = EBUSY;
                return false;
            });
        },
        "\nFailed to rename the finished output to out.las: Device or resource busy\n");
    // A stream at its end says so, as fatal_io does.
    fixture::write_text("short.las", "LAS");
    expect_fatal(
        [] {
            FILE* f = std::fopen("short.las", "rb");
            char buf[8];
            // The callable must turn a short count into false by itself: fread delivers 3 of 8
            // bytes here, and checked_io sees only the bool. The stream is passed as well so that
            // its end-of-file state can supply the reason.
            checked_io("read", "short.las", f, [&] { return std::fread(buf, 1, sizeof buf, f) == sizeof buf; });
        },
        "\nFailed to read short.las: unexpected end of file\n");
}

// ---------------------------------------------------------------------------------------------
// check_las
// ---------------------------------------------------------------------------------------------

TEST_F(Library, CheckLasTypes) {
    struct Case {
        uint8_t minor, format;
        int reclen;
        int16_t type;
    };
    // For the eight supported pairs the type equals 2 * minor + format + 1: 1.1 with format 1
    // gives 4, and 1.2 with format 3 gives 8. The formula does not extend to 1.0 and 1.1 with
    // formats 2 and 3, which share type 0.
    const Case cases[] = {
        {0, 0, 20, 1}, {0, 1, 28, 2}, {1, 0, 20, 3}, {1, 1, 28, 4}, {2, 0, 20, 5}, {2, 1, 28, 6},
        {2, 2, 26, 7}, {2, 3, 34, 8},
        // 1.0 and 1.1 declaring format 2 or 3: type 0, any record length of at least 20
        {0, 2, 26, 0}, {0, 3, 20, 0}, {1, 2, 99, 0}, {1, 3, 34, 0}, {1, 3, 65535, 0},
    };
    for (const Case& c : cases) {
        // No records are appended, so the file ends where its point data would begin. check_las
        // accepts that, since the type depends on the header and not on there being points.
        fixture::write_file("t.las", las(version_1x(c.minor, c.format, c.reclen)));
        int16_t type = -2;
        EXPECT_EQ(printed([&] { type = check_las("t.las"); }), "");
        EXPECT_EQ(type, c.type) << "1." << int(c.minor) << " format " << int(c.format);
    }
}

TEST_F(Library, CheckLasRefusals) {
    // The byte vector is taken by value, so each case damages its own copy and good stays intact
    // for the next one. The offsets used are 3 for the last signature letter, 24 and 25 for the
    // major and minor version, and 104 for the point format.
    auto with = [](Bytes b, size_t offset, uint8_t value) {
        b[offset] = value;
        return b;
    };
    // One 34-byte record after the 227-byte header makes a file of 261 bytes. The offset cases sit
    // one byte outside the limits on either side: 226 falls inside the header, and 262 lies past
    // the end.
    const Bytes good = las(version_1x(2, 3), {fixture::record(1, 2, 3)});
    HeaderLayout low = version_1x(2, 3);
    low.offset = 226;
    HeaderLayout past = version_1x(2, 3);
    past.offset = 262;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    // Each case breaks one thing, so its message shows which check fired. An empty file is
    // reported as not valid, while one cut to 226 bytes still has its signature and gets the
    // length message. Length 19 for type 0 is one below the accepted minimum of 20.
    const Case cases[] = {
        {"no signature", with(good, 3, 'X'), "\nt.las is not a valid .las file\n\n"},
        {"empty file", {}, "\nt.las is not a valid .las file\n\n"},
        {"shorter than the header", Bytes(good.begin(), good.begin() + 226),
         "\nt.las is too short to hold a LAS header (226 of 227 bytes)\n"},
        {"version 2", with(good, 24, 2), "\nCannot handle las files of version 2.x\n"},
        {"version 10", with(good, 24, 10), "\nCannot handle las files of version 10.x\n"},
        {"version 255", with(good, 24, 255), "\nCannot handle las files of version 255.x\n"},
        {"version 1.3", with(good, 25, 3), "\nCannot handle las files of version 1.3\n"},
        {"version 1.15", with(good, 25, 15), "\nCannot handle las files of version 1.15\n"},
        {"version 1.208", with(good, 25, 208), "\nCannot handle las files of version 1.208\n"},
        {"format 4", with(good, 104, 4), "\nPointDataFormatID in t.las is 4. Only 0, 1, 2, or 3 is accepted\n"},
        {"format 10", with(good, 104, 10), "\nPointDataFormatID in t.las is 10. Only 0, 1, 2, or 3 is accepted\n"},
        {"format 200", with(good, 104, 200),
         "\nPointDataFormatID in t.las is 200. Only 0, 1, 2, or 3 is accepted\n"},
        {"format 1 length 30", las(version_1x(2, 1, 30)),
         "\nData format of t.las (1) is incompatible with Length of Data Record (30)\n"},
        {"format 0 length 28", las(version_1x(0, 0, 28)),
         "\nData format of t.las (0) is incompatible with Length of Data Record (28)\n"},
        {"type 0 length 19", las(version_1x(1, 2, 19)),
         "\nData format of t.las (2) is incompatible with Length of Data Record (19)\n"},
        {"OffsetToData 226", las(low, {fixture::record(1, 2, 3)}),
         "\nOffsetToData of t.las is 226, inside the 227-byte header\n"},
        {"OffsetToData past the end", las(past, {fixture::record(1, 2, 3)}),
         "\nt.las ends at byte 261, before its OffsetToData (262)\n"},
    };
    for (const Case& c : cases) {
        fixture::write_file("t.las", c.bytes);
        // 0 is a real LAS type, so a refusal has to overwrite it with -1; callers must not treat 0
        // as failure.
        int16_t type = 0;
        EXPECT_EQ(printed([&] { type = check_las("t.las"); }), c.message) << c.what;
        EXPECT_EQ(type, -1) << c.what;
    }
}

TEST_F(Library, CheckLasNames) {
    // The contents are valid in both files, so the refusals below can only come from the name. For
    // the absent file two messages appear in turn, the one from file_access and then the one
    // error_msg prints for code 1.
    const Bytes good = las(version_1x(2, 3));
    fixture::write_file("T.LAS", good);
    fixture::write_file("t.laz", good);
    int16_t type = 0;
    EXPECT_EQ(printed([&] { type = check_las("gone.las"); }),
              "Unable to open file gone.las in file_access()\n\nFile gone.las does NOT exist\n");
    EXPECT_EQ(type, -1);
    EXPECT_EQ(printed([&] { type = check_las("T.LAS"); }), "\nFile extension of T.LAS is not .las\n");
    EXPECT_EQ(type, -1);
    EXPECT_EQ(printed([&] { type = check_las("t.laz"); }), "\nFile extension of t.laz is not .las\n");
    EXPECT_EQ(type, -1);
}

// check_las_any_case takes TILE.LAS; check_las_content looks at the bytes only, and both check
// them as check_las does.
TEST_F(Library, CheckLasAnyCaseAndContent) {
    const Bytes good = las(version_1x(2, 3));
    Bytes v13 = good;
    // Byte 25 is the minor version. V.LAS therefore has an acceptable name for the any-case check
    // but contents that must be refused, which shows that relaxing the name rule does not relax
    // the header checks.
    v13[25] = 3;
    fixture::write_file("T.LAS", good);
    fixture::write_file("t.laz", good);
    fixture::write_file("t.tmp", good);
    fixture::write_file("V.LAS", v13);
    struct Case {
        int16_t (*check)(const char*);
        const char* name;
        int16_t type;
        const char* message;
    };
    // check_las_content reports an absent file with a single open failure instead of the
    // file_access and error_msg pair. With "t.tmp" and "t.laz" it returns 8, since neither
    // extension is examined.
    const Case cases[] = {
        {check_las_any_case, "T.LAS", 8, ""},
        {check_las_any_case, "t.laz", -1, "\nFile extension of t.laz is not .las\n"},
        {check_las_any_case, "gone.LAS", -1, "Unable to open file gone.LAS in file_access()\n\nFile gone.LAS does NOT exist\n"},
        {check_las_any_case, "V.LAS", -1, "\nCannot handle las files of version 1.3\n"},
        {check_las_content, "t.tmp", 8, ""},
        {check_las_content, "t.laz", 8, ""},
        {check_las_content, "V.LAS", -1, "\nCannot handle las files of version 1.3\n"},
        {check_las_content, "gone.las", -1, "\nFailed to open gone.las for reading\n"},
    };
    for (const Case& c : cases) {
        int16_t type = -2;
        EXPECT_EQ(printed([&] { type = c.check(c.name); }), c.message) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// update_header
// ---------------------------------------------------------------------------------------------

struct Fields {
    uint32_t count;
    uint32_t by_return[5];
    double maxX, minX, maxY, minY, maxZ, minZ;
};

// Reads the five return counts at 111, 115, 119, 123 and 127, then six doubles from 179 on. In the
// header each maximum comes before the minimum of the same axis, so swapping two of these offsets
// would exchange bounds without any read failing.
Fields fields_of(const Bytes& b) {
    Fields f;
    f.count = fixture::get<uint32_t>(b, 107);
    for (int k = 0; k < 5; ++k) f.by_return[k] = fixture::get<uint32_t>(b, 111 + 4 * k);
    f.maxX = fixture::get<double>(b, 179);
    f.minX = fixture::get<double>(b, 187);
    f.maxY = fixture::get<double>(b, 195);
    f.minY = fixture::get<double>(b, 203);
    f.maxZ = fixture::get<double>(b, 211);
    f.minZ = fixture::get<double>(b, 219);
    return f;
}

// Bytes outside the rewritten fields (107..130 and 179..226) must come back unchanged.
void expect_only_counts_and_bounds_changed(const Bytes& before, const Bytes& after) {
    // A size mismatch has to stop the comparison here, because the loop indexes after by before's
    // length. ASSERT_EQ returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_EQ(before.size(), after.size());
    for (size_t k = 0; k < before.size(); ++k) {
        if ((k >= 107 && k < 131) || (k >= 179 && k < 227)) continue;
        EXPECT_EQ(before[k], after[k]) << "byte " << k;
    }
}

// Writes the file, updates it in place and returns the new bytes, while the caller keeps its own
// copy for comparison. The name must end in lower-case ".las", or update_header ends the program.
// The expected text starts with a carriage return, has four trailing spaces and carries no
// newline.
Bytes updated(const std::string& name, const Bytes& file) {
    fixture::write_file(name, file);
    EXPECT_EQ(printed([&] { update_header(name.c_str()); }), "\rHeader of file " + name + " has been updated    ");
    return fixture::read_file(name);
}

TEST_F(Library, UpdateHeaderCountsByReturn) {
    HeaderLayout s = version_1x(2, 1);
    s.count = 99;  // the old header is not believed
    // Only the low three bits of the flag byte are the return number: 0xF9 & 7 is 1, so the second
    // record joins the first under return 1. The last record has return 7, which has no slot. The
    // total is therefore 4 while the return counts add up to 3.
    const Bytes file = las(s, {fixture::record(1, 2, 3, 1, 28), fixture::record(4, 5, 6, 0xF9, 28),
                               fixture::record(7, 8, 9, 2, 28), fixture::record(0, 0, 0, 7, 28)});
    const Bytes after = updated("u.las", file);
    const Fields f = fields_of(after);
    EXPECT_EQ(f.count, 4u);
    const uint32_t want[5] = {2, 1, 0, 0, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(f.by_return[k], want[k]) << "return " << k + 1;
    expect_only_counts_and_bounds_changed(file, after);
}

TEST_F(Library, UpdateHeaderBoundsAreScaledStoredExtremes) {
    HeaderLayout s = version_1x(2, 0);
    s.scale[0] = 0.01;
    s.origin[0] = 300;
    s.scale[1] = -0.5;  // a negative factor: the smallest stored Y is the largest coordinate
    s.origin[1] = 10;
    s.scale[2] = 2;
    s.origin[2] = -1;
    // X is 250 * 0.01 + 300 = 302.5 in both records, so its bounds coincide. For Z, the stored 8
    // gives 8 * 2 - 1 = 15 and -3 gives -7. For Y, -6 * -0.5 + 10 = 13 and 4 * -0.5 + 10 = 8.
    const Bytes file = las(s, {fixture::record(250, 4, -3, 1, 20), fixture::record(250, -6, 8, 1, 20)});
    const Fields f = fields_of(updated("u.las", file));
    EXPECT_EQ(f.maxX, 302.5);
    EXPECT_EQ(f.minX, 302.5);
    EXPECT_EQ(f.maxY, 13.0);  // from the smaller stored Y, -6
    EXPECT_EQ(f.minY, 8.0);   // from the larger, 4
    EXPECT_EQ(f.maxZ, 15.0);
    EXPECT_EQ(f.minZ, -7.0);
}

// Whatever the sign of each scale factor, MaxX >= MinX: the bounds are the largest and smallest
// coordinates. Stored X of 100 and -200, Y of 7 and 3, Z of -1 and -9.
TEST_F(Library, UpdateHeaderBoundsInOrderWhateverTheScalesSign) {
    struct Case {
        double scale[3];
        double maxX, minX, maxY, minY, maxZ, minZ;
    };
    // With scale 0.01, X runs from -200 * 0.01 + 1000 = 998 to 1001; with -0.01 the same stored
    // values give 1002 and 999, so the stored minimum supplies the maximum. The second and third
    // rows flip one axis each, which shows that the order is settled per axis.
    const Case cases[] = {
        {{0.01, 0.5, 2.0}, 1001.0, 998.0, 23.5, 21.5, 298.0, 282.0},
        {{-0.01, 0.5, 2.0}, 1002.0, 999.0, 23.5, 21.5, 298.0, 282.0},
        {{0.01, -0.5, 2.0}, 1001.0, 998.0, 18.5, 16.5, 298.0, 282.0},
        {{-0.01, -0.5, -2.0}, 1002.0, 999.0, 18.5, 16.5, 318.0, 302.0},
    };
    for (const Case& c : cases) {
        HeaderLayout s = version_1x(2, 0);
        for (int a = 0; a < 3; ++a) s.scale[a] = c.scale[a];
        s.origin[0] = 1000;
        s.origin[1] = 20;
        s.origin[2] = 300;
        const Fields f =
            fields_of(updated("u.las", las(s, {fixture::record(100, 7, -1, 1, 20), fixture::record(-200, 3, -9, 1, 20)})));
        // Names the scale triple in a failure message, since the file name is the same for each
        // case.
        const std::string at = std::to_string(c.scale[0]) + " " + std::to_string(c.scale[1]) + " " + std::to_string(c.scale[2]);
        EXPECT_EQ(f.maxX, c.maxX) << at;
        EXPECT_EQ(f.minX, c.minX) << at;
        EXPECT_EQ(f.maxY, c.maxY) << at;
        EXPECT_EQ(f.minY, c.minY) << at;
        EXPECT_EQ(f.maxZ, c.maxZ) << at;
        EXPECT_EQ(f.minZ, c.minZ) << at;
    }
}

TEST_F(Library, UpdateHeaderKeepsVlrsRecordsAndIgnoresAPartialRecord) {
    HeaderLayout s = version_1x(2, 3);
    const Bytes vlrs = {'v', 'l', 'r', 0, 1, 2, 3, 0xff, 0xfe};
    // The offset must move by the nine bytes of vlrs, to 236, because las does not adjust it. Left
    // at its old value, the vlrs would be read as the start of the first record.
    s.offset = 227 + static_cast<uint32_t>(vlrs.size());
    s.nvlr = 1;
    Bytes file = las(s, {fixture::record(1, 2, 3), fixture::record(-1, -2, -3, 2)}, vlrs);
    std::memcpy(file.data() + 4, "\x39\x30", 2);  // FileSourceID 12345
    // After offset 236 there are 34 + 34 + 33 = 101 bytes, and 101 / 34 gives 2 whole records. The
    // 33 leftover bytes must stay in the file but add nothing to the counts or bounds.
    fixture::append(file, Bytes(33, 0x77));       // one byte short of a third record
    const Bytes after = updated("u.las", file);
    const Fields f = fields_of(after);
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(f.by_return[0], 1u);
    EXPECT_EQ(f.by_return[1], 1u);
    EXPECT_EQ(f.minX, -0.01);
    EXPECT_EQ(f.maxZ, 0.03);
    expect_only_counts_and_bounds_changed(file, after);
}

TEST_F(Library, UpdateHeaderWithoutAnyWholeRecord) {
    HeaderLayout s = version_1x(2, 1);
    s.count = 5;
    Bytes file = las(s);
    // Plants stale bounds and return counts, so that the zeros expected below must have been
    // written by update_header and were not merely there already.
    for (int k = 0; k < 6; ++k) fixture::put<double>(file, 179 + 8 * k, 1234.5);
    for (int k = 0; k < 5; ++k) fixture::put<uint32_t>(file, 111 + 4 * k, 7);
    // 27 bytes are one short of a format 1 record. With no whole record, the bounds must come out
    // as 0 and not as the starting values of a minimum and maximum search.
    fixture::append(file, Bytes(27, 1));
    const Fields f = fields_of(updated("u.las", file));
    EXPECT_EQ(f.count, 0u);
    for (uint32_t n : f.by_return) EXPECT_EQ(n, 0u);
    for (double v : {f.maxX, f.minX, f.maxY, f.minY, f.maxZ, f.minZ}) EXPECT_EQ(v, 0.0);
}

// Many blocks' worth of records with every return number 0 to 7 and the extremes placed at the
// first record, the last, and around block boundaries, against a plain count made here.
TEST_F(Library, UpdateHeaderOverManyBlocksMatchesAPlainCount) {
    HeaderLayout s = version_1x(2, 1);
    s.scale[0] = s.scale[1] = s.scale[2] = 1.0;
    const int n = 40000;  // 1.1 MB of 28-byte records
    uint64_t seed = 7;
    // A fixed seed makes the data identical on each run. The unsigned 64-bit multiplication wraps
    // by definition, and the upper 32 bits of the state are returned.
    auto next = [&seed] { return static_cast<uint32_t>((seed = seed * 6364136223846793005ull + 1) >> 32); };
    std::vector<Bytes> records;
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    uint32_t by_return[8] = {};
    for (int k = 0; k < n; ++k) {
        int32_t xyz[3];
        // Ordinary coordinates lie between -1000000 and 1000000, so the extremes planted below are
        // far outside them. Missing the one record that holds an extreme therefore changes a
        // bound.
        for (int a = 0; a < 3; ++a) xyz[a] = static_cast<int32_t>(next() % 2000001) - 1000000;
        if (k == 0) xyz[0] = INT32_MIN;
        if (k == n - 1) xyz[1] = INT32_MAX;
        // Record 9362 starts at 9362 * 28 = 262136 bytes into the point data and ends at 262163,
        // so it straddles the 262144-byte mark. Record 9363 is the first to begin after it. A
        // record lost or misjoined there would lose the Z minimum or maximum.
        if (k == 9362 || k == 9363) xyz[2] = k == 9362 ? -2000000000 : 2000000000;  // one 256 KiB block's end
        const uint8_t bitfield = static_cast<uint8_t>(next());
        // This runs after the extremes have been placed, so lo and hi describe exactly the values
        // that are stored in the record.
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], xyz[a]);
            hi[a] = std::max(hi[a], xyz[a]);
        }
        // The array has eight slots because the masked value can be 0 to 7. Slots 0, 6 and 7 are
        // tallied but have no header field, so only slots 1 to 5 are compared.
        ++by_return[bitfield & 7];
        records.push_back(fixture::record(xyz[0], xyz[1], xyz[2], bitfield, 28));
    }
    const Fields f = fields_of(updated("u.las", las(s, records)));
    EXPECT_EQ(f.count, static_cast<uint32_t>(n));
    for (int k = 0; k < 5; ++k) EXPECT_EQ(f.by_return[k], by_return[k + 1]) << "return " << k + 1;
    EXPECT_EQ(f.minX, lo[0]);
    EXPECT_EQ(f.maxX, hi[0]);
    EXPECT_EQ(f.minY, lo[1]);
    EXPECT_EQ(f.maxY, hi[1]);
    EXPECT_EQ(f.minZ, lo[2]);
    EXPECT_EQ(f.maxZ, hi[2]);
}

// Started from 2147483646 and -2147483646, a file whose every X is 2147483647 would get a MinX
// that no record has, and one whose every Z is -2147483648 a MaxZ that no record has.
TEST_F(Library, UpdateHeaderExtremesAtTheEndsOfTheRange) {
    HeaderLayout s = version_1x(2, 0);
    // At scale 1.0 the bounds equal the stored integers, and a double holds each 32-bit integer
    // exactly, so the comparisons need no tolerance.
    s.scale[0] = s.scale[1] = s.scale[2] = 1.0;
    const Bytes file = las(s, {fixture::record(INT32_MAX, INT32_MIN, INT32_MIN, 1, 20),
                               fixture::record(INT32_MAX, INT32_MAX, INT32_MIN, 1, 20)});
    const Fields f = fields_of(updated("u.las", file));
    EXPECT_EQ(f.minX, 2147483647.0);
    EXPECT_EQ(f.maxX, 2147483647.0);
    EXPECT_EQ(f.minY, -2147483648.0);
    EXPECT_EQ(f.maxY, 2147483647.0);
    EXPECT_EQ(f.maxZ, -2147483648.0);
    EXPECT_EQ(f.minZ, -2147483648.0);
}

// A 1.1 file declaring format 3 is read with its own record length (here 40, or 20).
TEST_F(Library, UpdateHeaderReadsLasType0WithItsOwnRecordLength) {
    // Format 3 normally means 34 bytes. Stepping by 34 through the three 40-byte records would
    // still count 120 / 34 = 3, so only the return counts and bounds would reveal the mistake.
    // With 20-byte records it would count 60 / 34 = 1.
    for (int length : {40, 20}) {
        const Bytes file = las(version_1x(1, 3, length), {fixture::record(5, 6, 7, 1, length), fixture::record(-5, 60, 1, 3, length),
                                                    fixture::record(9, 0, 2, 1, length)});
        const Fields f = fields_of(updated("u.las", file));
        EXPECT_EQ(f.count, 3u) << length;
        EXPECT_EQ(f.by_return[0], 2u) << length;
        EXPECT_EQ(f.by_return[2], 1u) << length;
        EXPECT_EQ(f.minX, -0.05) << length;
        EXPECT_EQ(f.maxY, 0.6) << length;
    }
}

TEST_F(Library, UpdateHeaderRefusesWhatCheckLasRefuses) {
    const Bytes file = las(version_1x(2, 3), {fixture::record(1, 2, 3)});
    fixture::write_file("u.txt", file);
    expect_fatal([] { update_header("u.txt"); }, "\nFile extension of u.txt is not .las\n");
    // A refusal must come before the first write, so the file still has its original bytes. Where
    // check_las returns -1, update_header ends the program.
    EXPECT_EQ(fixture::read_file("u.txt"), file);
    expect_fatal([] { update_header("gone.las"); },
                 "Unable to open file gone.las in file_access()\n\nFile gone.las does NOT exist\n");
}

// ---------------------------------------------------------------------------------------------
// Argument checks and banner
// ---------------------------------------------------------------------------------------------

TEST(CheckNumericArgument, Accepted) {
    // The rule covers characters and their number: digits, at most one dot and at most one minus,
    // wherever they stand. Acceptance does not mean the text is a number, as "", "-." and "1-2"
    // show.
    for (const char* s : {"-0.5", "12", "3.", ".5", "0", "", "-.", ".-", "5-", "1-2", "007", "-1234567890.5"})
        EXPECT_EQ(printed([&] { check_numeric_argument(s); }), "") << s;
}

TEST(CheckNumericArgument, Refused) {
    // A lone "." or "-" is refused although "-." passes. Exponents, a plus sign, spaces, a comma
    // and hexadecimal fail on their characters; "1.2.3" and "--1" fail on the repeated dot and
    // minus.
    for (const char* s : {"1e3", "+2", "1.2.3", "--1", ".", "-", " 1", "1 ", "abc", "1,5", "0x10", "inf"})
        expect_fatal([&] { check_numeric_argument(s); }, std::string("\nInvalid argument value (") + s + ")\n");
}

TEST(CheckYN, Table) {
    const std::string refusal = "\nASCII Header Flag should be either Y (y) or N (n)\n";
    struct Case {
        const char* text;
        int16_t result;
    };
    // Only a single letter counts, so "yes" and "Y " are refused even though their first character
    // would do.
    const Case cases[] = {{"Y", 0}, {"N", 0}, {"y", 0}, {"n", 0}, {"yes", -1}, {"Y ", -1},
                          {"", -1},  {"YN", -1}, {"x", -1}, {"0", -1}};
    for (const Case& c : cases) {
        int16_t result = -2;
        EXPECT_EQ(printed([&] { result = check_YN(c.text); }), c.result == 0 ? "" : refusal) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
    }
}

TEST_F(Library, CheckDEMAccepts) {
    fixture::write_text("dem.hdr", "");
    // The 100-letter stem checks that the header name is derived and found for a long grid name
    // too.
    const std::string longName(100, 'd');
    fixture::write_text(longName + ".hdr", "");
    // The raster itself is never opened: none of these grids exists.
    EXPECT_EQ(printed([] { check_DEM("dem.asc"); }), "\nFile extension of dem.asc is not .flt\n");
    EXPECT_EQ(printed([] { check_DEM("dem.flt"); }), "\nFile extension of dem.flt is not .asc\n");
    EXPECT_EQ(printed([&] { check_DEM((longName + ".flt").c_str()); }),
              "\nFile extension of " + longName + ".flt is not .asc\n");
}

TEST_F(Library, CheckDEMRefuses) {
    // No header file has been created in this test, so the extension is accepted and the refusal
    // comes from the missing dem.hdr. Compare "dem.txt" below, where both extension messages
    // appear and no header is looked for.
    expect_fatal([] { check_DEM("dem.flt"); },
                 "\nFile extension of dem.flt is not .asc\n"
                 "Unable to open file dem.hdr in file_access()\n"
                 "\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n");
    expect_fatal([] { check_DEM("dem.txt"); },
                 "\nFile extension of dem.txt is not .asc\n\nFile extension of dem.txt is not .flt\n"
                 "\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n");
    expect_fatal([] { check_DEM("dem"); },
                 "\nFile name (dem) is too short\n\nFile name (dem) is too short\n"
                 "\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n");
}

// check_DEM keeps its case-sensitive rule: an upper-case grid is refused by extension, and a
// lower-case grid's header must be lower-case.
TEST_F(Library, CheckDEMStaysCaseSensitive) {
    // DEM.HDR exists, so a missing header cannot be the cause of the first refusal. low.HDR exists
    // too, yet check_DEM asks for low.hdr exactly, while DEM_header_name would return low.HDR for
    // the same grid.
    fixture::write_text("DEM.HDR", "");
    fixture::write_text("low.HDR", "");
    expect_fatal([] { check_DEM("DEM.FLT"); },
                 "\nFile extension of DEM.FLT is not .asc\n\nFile extension of DEM.FLT is not .flt\n"
                 "\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n");
    expect_fatal([] { check_DEM("low.flt"); },
                 "\nFile extension of low.flt is not .asc\n"
                 "Unable to open file low.hdr in file_access()\n"
                 "\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n");
}

TEST_F(Library, DEMHeaderName) {
    for (const char* f : {"UP.HDR", "Mixed.hDr", "both.hdr", "BOTH.HDR", "both.HDR", "low.HDR", "odd.hDr", "two.HDR",
                          "two.hdR", "Own.hdr", "Own.HdR", "Else.HdR"})
        fixture::write_text(f, "");
    // The order of preference is lower-case, then the grid's own case letter by letter, then
    // another spelling that exists, and lower-case again when none does. The own case of
    // "Else.fLt" would be hDr, which is absent, so HdR is taken. Dots in a directory name are left
    // alone, and "abc", shorter than a dot and extension, keeps no stem.
    const struct {
        const char* dem;
        const char* header;
    } cases[] = {
        {"dem.flt", "dem.hdr"},        // neither header exists: the lower-case name
        {"DEM.FLT", "DEM.hdr"},        // the same
        {"UP.FLT", "UP.HDR"},          // only the upper-case one exists
        {"Mixed.fLt", "Mixed.hDr"},    // the case of each letter
        {"both.FLT", "both.hdr"},      // both exist: the lower-case one
        {"low.flt", "low.HDR"},        // a lower-case grid beside an upper-case header, as GDAL reads it
        {"odd.flt", "odd.hDr"},        // any case
        {"two.flt", "two.hdR"},        // two, neither lower-case nor the grid's: hdR before HDR
        {"Own.FlT", "Own.hdr"},        // lower case before the grid's own case
        {"Else.fLt", "Else.HdR"},      // neither lower-case nor the grid's own case (hDr) exists
        {"a.b/dem.flt", "a.b/dem.hdr"},
        {"dem.asc", "dem.hdr"},
        {"abc", ".hdr"},
    };
    for (const auto& c : cases) EXPECT_EQ(DEM_header_name(c.dem), c.header) << c.dem;
}

TEST(Credits, Banner) {
    // The first literal is wrapped in std::string so that the later + operators join strings. The
    // three BANNER_ constants are used rather than spelled out, so the test fixes the layout
    // around them and the remaining wording, not their values.
    EXPECT_EQ(printed(credits), std::string("\nQuorvex LiDAR Utilities") + "\n\nDeveloped and maintained by " +
                                    BANNER_MAINTAINER + "\n" + BANNER_ORGANISATION + "\n" + BANNER_ADDRESS +
                                    "\n\n** No warranty regarding script behavior is given or implied **"
                                    "\n** Acknowledging the author's efforts ensures script updates and "
                                    "availability **\n");
}

}  // namespace
