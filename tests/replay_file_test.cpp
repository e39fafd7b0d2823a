// Replay files: both layouts read, every bad line named, a record read back
// as written, and the tool refusing a bad file in one line.
#include "replay_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_modules.h"
#include "tool_runs.h"

namespace {

using host::ReplayRow;
using Kind = host::ReplayRow::Kind;

// Prints rows in a short form that one string comparison can check. to_string gives six decimals
// and the first four characters are kept, cut and not rounded: 0.5 becomes "0.50", 10.5 becomes
// "10.5". The value goes through long long, so a fraction is lost and -0 prints as 0; NaN is
// handled first because it has no integer value to convert to.
std::string rows_text(const std::vector<ReplayRow>& rows) {
    std::string text;
    for (const ReplayRow& row : rows)
        text +=
            std::to_string(row.seconds).substr(0, 4) + (row.kind == Kind::event ? " event " : " ") +
            std::to_string(row.number) + "=" +
            (std::isnan(row.value) ? "nan" : std::to_string(static_cast<long long>(row.value))) +
            ";";
    return text;
}

// The expected strings show names and numbers meeting in one number: engine_pressure_ratio and 142
// are the same variable, 0x80 is 128. In the wide layout each filled cell becomes a row of its
// own, in column order, so "24375,2,1e2" under engine_pressure_ratio,time,128 gives two rows at
// 2.00, while an empty cell gives none.
TEST(ReplayFile, ReadsBothLayouts) {
    const struct {
        const char* name;
        const char* text;
        const char* rows;
    } cases[] = {
        {"long, names and numbers",
         "time,name,value\n0,engine_pressure_ratio,8125\n0.5,0x80,-4096\n0.5,142,nan\n",
         "0.00 142=8125;0.50 128=-4096;0.50 142=nan;"},
        {"long, events by name and number",
         "Time,Name,Value\r\n1,event:throttle_1_set,8192\r\n2,EVENT:65570,1\r\n",
         "1.00 event 65820=8192;2.00 event 65570=1;"},
        {"wide, time not first, empty cells hold",
         "engine_pressure_ratio,time,128\n8125,0,\n,1.5,+16384\n24375,2,1e2\n",
         "0.00 142=8125;1.50 128=16384;2.00 142=24375;2.00 128=100;"},
        {"wide, quoted, BOM, blank lines, spaces",
         "\xEF\xBB\xBF\"time\", \"engine_pressure_ratio\"\n\n 0 , \"8125\" \n\t\n3,24375",
         "0.00 142=8125;3.00 142=24375;"},
        {"equal times in a row", "time,142\n1,1\n1,2\n", "1.00 142=1;1.00 142=2;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_text(host::read_replay(c.text, "f.csv")), c.rows);
    }
}

TEST(ReplayFile, NamesTheLineOfEachFault) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "f.csv: no header"},
        {"\n\n", "f.csv: no header"},
        {"time,name,value\n", "f.csv: no values after the header"},
        {"value,142\n0,1\n", "f.csv: line 1: unknown variable \"value\""},
        {"142,143\n0,1\n", "f.csv: line 1: the header names no time column"},
        {"time,time,142\n", "f.csv: line 1: two columns named time"},
        {"time,142,0x8E\n", "f.csv: line 1: \"0x8E\" names a column already named"},
        {"time,,142\n", "f.csv: line 1: column 2 has no name"},
        {"time\n", "f.csv: line 1: the header names nothing but the time"},
        {"time,event:no_such_event\n", "f.csv: line 1: unknown event \"no_such_event\""},
        {"time,142\n0,1\n\n0,2,3\n", "f.csv: line 4: 3 fields where the header has 2"},
        {"time,142\n0,1\nx,2\n", "f.csv: line 3: the time \"x\" is not a number of seconds"},
        {"time,142\ninf,2\n", "f.csv: line 2: the time \"inf\" is not a number of seconds"},
        {"time,142\n2,1\n1,2\n", "f.csv: line 3: the time 1 comes before the time of the row"},
        {"time,142\n0,1.2.3\n", "f.csv: line 2: engine_pressure_ratio: \"1.2.3\" is not a number"},
        {"time,name,value\n0,142,\n", "f.csv: line 2: engine_pressure_ratio: \"\" is not a number"},
        {"time,name,value\n0,nothing,1\n", "f.csv: line 2: unknown variable \"nothing\""},
        {"time,name,value\n0,0,1\n", "f.csv: line 2: unknown variable \"0\""},
        {"time,name,value\n0,event:gear_toggle,0.5\n",
         "f.csv: line 2: gear_toggle: an event's value is a whole 32-bit number, not \"0.5\""},
        {"time,name,value\n0,event:1,4294967296\n", "f.csv: line 2: 1: an event's value"},
        {"time,142\n0,\"1\n", "f.csv: line 2: a quoted field has no closing quote"},
        {"time,142\n0,\"1\"2\n", "f.csv: line 2: text after the closing quote of field 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A case that is read without an error records a failure and the loop goes on to the next
        // one. An exception of another type is not caught here and ends the test.
        try {
            host::read_replay(c.text, "f.csv");
            ADD_FAILURE() << "accepted";
        } catch (const host::ReplayError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
        }
    }
}

// What the viewer records reads back as the rows written, NaN, -0 and the
// names of the table included.
TEST(ReplayFile, ARecordReadsBackAsWritten) {
    const auto file = test::scratch_file("record.csv");
    // The times have at most three decimals, as the file writes them, and are exact in binary, so
    // they can be compared with == after the round trip. Two rows share 0.25 to check that their
    // order is kept.
    const std::vector<ReplayRow> written = {
        {0.0, Kind::variable, 142, 8125.0}, {0.25, Kind::event, 65820, -4096.0},
        {0.25, Kind::variable, 128, -0.0},  {1.5, Kind::variable, 7777, std::nan("")},
        {2.125, Kind::event, 99999, 3.0},
    };
    {
        // The inner block keeps the recorder open while the file is read back, and closes it
        // before the file is read once more below.
        host::ReplayRecorder recorder(file);
        for (const ReplayRow& row : written)
            recorder.write(row);
        // Flushed as written: readable before the recorder closes.
        EXPECT_TRUE(test::read_file(file).starts_with(
            "time,name,value\n0.000,engine_pressure_ratio,8125\n"));
        const auto read = host::read_replay_file(file);
        // Must stop the test on a mismatch: the loop below indexes written by the size of read.
        ASSERT_EQ(read.size(), written.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].seconds, written[i].seconds);
            EXPECT_EQ(read[i].kind, written[i].kind);
            EXPECT_EQ(read[i].number, written[i].number);
            // NaN is unequal to itself, so its presence is compared first and the value only where
            // a number was written.
            EXPECT_EQ(std::isnan(read[i].value), std::isnan(written[i].value));
            if (!std::isnan(written[i].value)) {
                EXPECT_EQ(read[i].value, written[i].value);
                // -0.0 == 0.0 holds, so the comparison above would let a lost sign through.
                EXPECT_EQ(std::signbit(read[i].value), std::signbit(written[i].value));
            }
        }
    }
    // The newlines at both ends make this match a whole line, with the event's number 65820
    // written as its name behind the event: prefix.
    EXPECT_NE(test::read_file(file).find("\n0.250,event:throttle_1_set,-4096\n"),
              std::string::npos);
    EXPECT_THROW(host::ReplayRecorder(test::scratch_file("no-such-folder") / "x.csv"),
                 host::ReplayError);
}

// The cursor counts from the first row's time, so 10 in the file is 0 here and the length is 12 -
// 10 = 2. due(1.9) reaches 11.9 and hands over the row at 10.5; rows given earlier do not come
// again. A row exactly at the asked time is due, and the cursor is finished once the last row has
// been handed over.
TEST(ReplayFile, TheCursorHandsOverWhatCameDueFromTheFirstTime) {
    host::ReplayCursor cursor(host::read_replay("time,142\n10,1\n10.5,2\n12,3\n", "f.csv"));
    EXPECT_EQ(cursor.length(), 2.0);
    EXPECT_EQ(rows_text(cursor.due(0)), "10.0 142=1;");
    EXPECT_EQ(rows_text(cursor.due(0.4)), "");
    EXPECT_EQ(rows_text(cursor.due(1.9)), "10.5 142=2;");
    EXPECT_FALSE(cursor.finished());
    EXPECT_EQ(rows_text(cursor.due(2)), "12.0 142=3;");
    EXPECT_TRUE(cursor.finished());
}

// Binary mode keeps "\n" as one byte instead of turning it into "\r\n", so the file holds exactly
// the given text. The length comes from the view, which need not end in a zero.
std::filesystem::path write_text(std::string_view name, std::string_view text) {
    const auto file = test::scratch_file(name);
    std::FILE* out = _wfopen(file.c_str(), L"wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return file;
}

// The tool refuses a bad file in one line before any work: exit 1 for the
// file, 2 for the options.
TEST(ReplayFile, TheToolRefusesABadFileInOneLine) {
    const auto bad = write_text("bad.csv", "time,engine_pressure_ratio\n0,8125\n1,many\n");
    const auto long_file = write_text("long.csv", "time,142\n0,8125\n100,24375\n");
    const std::string module = test::module_file("vd_epr.gau").string();
    const std::string gif = test::scratch_file("refused.gif").string();
    // 100 s at 0.06 s a frame is 1666.7 steps; 1667 steps and the frame at time 0 agree with the
    // 1668 in the message. The last case names the bad file as well, yet expects 2: options that
    // conflict are reported ahead of the file's own fault.
    const struct {
        std::vector<std::string> words;
        DWORD exit_code;
        const char* message;
    } cases[] = {
        {{"sweep", module, "--replay", bad.string(), "-o", gif},
         1,
         "bad.csv: line 3: engine_pressure_ratio: \"many\" is not a number\n"},
        {{"view", module, "--replay", bad.string()}, 1, "bad.csv: line 3: "},
        {{"sweep", module, "--replay", long_file.string(), "-o", gif},
         2,
         "long.csv: 100.00 s of values need 1668 frames at 0.06 s, more than 1000; --frames N"},
        {{"sweep", module, "-o", gif}, 2, "sweep needs --vary TOKEN=FROM:TO or --replay FILE.csv"},
        {{"sweep", module, "--replay", bad.string(), "--vary", "142=0:1", "-o", gif},
         2,
         "--vary and --replay do not go together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const test::ToolRun run = test::run_tool(c.words);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // Searched for anywhere in the output, since the file was passed with its full path and
        // the expected text starts at its name.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // One newline in all means one line of error output, with no usage text or second message
        // after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
