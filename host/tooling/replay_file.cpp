/*
 * Turns CSV text into timed rows, hands them out against a clock, and writes such rows back as
 * CSV. Reading splits the text into lines and each line into fields; the first line that is not
 * blank builds a Layout, which then checks each later line and appends its rows. One Place carries
 * the file and line number through these steps, so that a failure inside them can name both. Times
 * may not decrease from row to row, and ReplayCursor relies on that order.
 */
#include "replay_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "file_reasons.h"
#include "known_names.h"
#include "text_case.h"

namespace host {

namespace {

constexpr std::string_view kEventPrefix = "event:";
constexpr std::string_view kLongHeader[] = {"time", "name", "value"};

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Where the reader is, for errors that name the line.
struct Place {
    std::string file;
    int line = 0;
    [[noreturn]] void fail(const std::string& message) const {
        throw ReplayError(file + ": line " + std::to_string(line) + ": " + message);
    }
};

std::string in_quotes(std::string_view text) {
    std::string quoted(1, '"');
    return quoted.append(text).append(1, '"');
}

// Comma-separated fields, each trimmed; a field in double quotes may hold
// commas, and "" stands for a quote inside it.
std::vector<std::string> split_fields(std::string_view line, const Place& at) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i >= line.size())
                    at.fail("a quoted field has no closing quote");
                // A quote followed by another does not close the field; the step below skips the
                // first of the two, so that one quote is added.
                if (line[i] == '"' && (i + 1 >= line.size() || line[i + 1] != '"'))
                    break;
                if (line[i] == '"')
                    ++i;
                field += line[i];
            }
            // `i` stands on the closing quote; only blanks may lie between it and the next comma
            // or the line's end.
            const std::size_t end = std::min(line.find(',', i), line.size());
            if (!trimmed(line.substr(i + 1, end - i - 1)).empty())
                at.fail("text after the closing quote of field " +
                        std::to_string(fields.size() + 1));
            i = end;
        } else {
            const std::size_t end = std::min(line.find(',', i), line.size());
            field = trimmed(line.substr(i, end - i));
            i = end;
        }
        fields.push_back(std::move(field));
        if (i >= line.size())
            return fields;
        ++i;
    }
}

struct Column {
    ReplayRow::Kind kind;
    std::uint32_t number;
    // Compares kind and number, so two spellings of one variable, such as 142 and 0x8E, count as
    // the same column, while an event and a variable with equal numbers do not.
    bool operator==(const Column&) const = default;
};

// "engine_pressure_ratio", "142", "0x8E", "event:gear_toggle", "event:65570".
Column column_of(std::string_view name, const Place& at) {
    const bool event = name.size() >= kEventPrefix.size() &&
                       equal_ignoring_case(name.substr(0, kEventPrefix.size()), kEventPrefix);
    const std::string_view word = trimmed(event ? name.substr(kEventPrefix.size()) : name);
    const ReplayRow::Kind kind = event ? ReplayRow::Kind::event : ReplayRow::Kind::variable;
    if (const auto number = token_number(word))
        return {kind, *number};
    if (const auto named = event ? event_named(word) : token_named(word))
        return {kind, *named};
    if (event)
        at.fail("unknown event " + in_quotes(word) + ": an event name or id after \"event:\"");
    at.fail("unknown variable " + in_quotes(word) +
            ": a variable name, a token number or event:NAME is expected");
}

// Falls back to the decimal number, so a column without a name can still be reported and recorded.
// The event prefix is left to the caller.
std::string column_label(const Column& column) {
    const auto name = column.kind == ReplayRow::Kind::event ? event_name(column.number)
                                                            : variable_name(column.number);
    return name ? std::string(*name) : std::to_string(column.number);
}

double value_of(std::string_view text, const Column& column, const Place& at) {
    const auto value = value_number(text);
    if (!value)
        at.fail(column_label(column) + ": " + in_quotes(text) + " is not a number");
    // NaN fails the first test, as it is unequal to itself; the infinities equal their own
    // truncation and fail the range tests. 8192.5 fails because it truncates to 8192.
    if (column.kind == ReplayRow::Kind::event &&
        (*value != std::trunc(*value) || *value < std::numeric_limits<std::int32_t>::min() ||
         *value > std::numeric_limits<std::int32_t>::max()))
        at.fail(column_label(column) + ": an event's value is a whole 32-bit number, not " +
                in_quotes(text));
    return *value;
}

// The columns after the header: the long layout's, or the time and one
// column a variable or event.
class Layout {
  public:
    explicit Layout(const std::vector<std::string>& header, const Place& at) {
        // Only these three names in this order select the long layout; any other header is read as
        // wide.
        long_ = std::ranges::equal(header, kLongHeader, equal_ignoring_case);
        if (long_)
            return;
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (equal_ignoring_case(header[i], "time")) {
                if (time_ != kNone)
                    at.fail("two columns named time");
                time_ = i;
                // Keeps columns_ in step with the fields, so that columns_[i] describes fields[i]
                // in read.
                columns_.push_back({});
                continue;
            }
            if (header[i].empty())
                at.fail("column " + std::to_string(i + 1) + " has no name");
            const Column column = column_of(header[i], at);
            if (std::ranges::find(columns_, column) != columns_.end())
                at.fail(in_quotes(header[i]) + " names a column already named");
            columns_.push_back(column);
        }
        if (time_ == kNone)
            at.fail("the header names no time column: expected time,name,value or time and a "
                    "column for each variable");
        if (header.size() < 2)
            at.fail("the header names nothing but the time");
    }

    std::size_t width() const { return long_ ? std::size(kLongHeader) : columns_.size(); }

    void read(const std::vector<std::string>& fields, double& last_time, const Place& at,
              std::vector<ReplayRow>& rows) const {
        if (fields.size() != width())
            at.fail(std::to_string(fields.size()) + " fields where the header has " +
                    std::to_string(width()));
        const std::string& time_text = fields[long_ ? 0 : time_];
        const auto seconds = value_number(time_text);
        // NaN has to be stopped here: it compares false with everything, so it would pass the
        // order check below and, as last_time, let the next time through unchecked.
        if (!seconds || !std::isfinite(*seconds))
            at.fail("the time " + in_quotes(time_text) + " is not a number of seconds");
        if (*seconds < last_time)
            at.fail("the time " + time_text + " comes before the time of the row above");
        last_time = *seconds;
        if (long_) {
            const Column column = column_of(fields[1], at);
            rows.push_back({*seconds, column.kind, column.number, value_of(fields[2], column, at)});
            return;
        }
        // One line gives a row for each filled cell, all with the same time: under
        // `time,142,event:65570`, the line `1.5,,3` gives just event 65570 with value 3.
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (i != time_ && !fields[i].empty())
                rows.push_back({*seconds, columns_[i].kind, columns_[i].number,
                                value_of(fields[i], columns_[i], at)});
    }

  private:
    static constexpr std::size_t kNone = std::size_t(-1);
    bool long_ = false;
    std::size_t time_ = kNone;
    std::vector<Column> columns_; // a placeholder at the time's place
};

std::string utf8_name(const std::filesystem::path& file) {
    const std::u8string name = file.generic_u8string();
    return std::string(name.begin(), name.end());
}

} // namespace

std::vector<ReplayRow> read_replay(std::string_view text, std::string_view file) {
    // A UTF-8 byte order mark would otherwise become part of the first header name and keep it
    // from matching.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    Place at{std::string(file)};
    std::optional<Layout> layout;
    std::vector<ReplayRow> rows;
    // Lets the first row have any finite time, negative ones too.
    double last_time = -std::numeric_limits<double>::infinity();
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Blank lines are counted before they are skipped, so the number matches the line in the
        // file.
        ++at.line;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (trimmed(line).empty())
            continue;
        const std::vector<std::string> fields = split_fields(line, at);
        if (!layout)
            layout.emplace(fields, at);
        else
            layout->read(fields, last_time, at, rows);
    }
    if (!layout)
        throw ReplayError(at.file + ": no header: expected time,name,value or time and a column "
                                    "for each variable");
    if (rows.empty())
        throw ReplayError(at.file + ": no values after the header");
    return rows;
}

std::vector<ReplayRow> read_replay_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ReplayError(utf8_name(file) + ": cannot be read: " + why_unreadable(file));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return read_replay(text, utf8_name(file));
}

// Resumes at next_, so each row is handed over once, and stops at the first row still to come,
// which needs rows in time order. With rows at 10, 10.5 and 12 seconds, due(1) gives the first two
// and due(2) the third; a smaller `elapsed` afterwards gives none.
std::vector<ReplayRow> ReplayCursor::due(double elapsed) {
    std::vector<ReplayRow> rows;
    if (rows_.empty())
        return rows;
    const double until = rows_.front().seconds + elapsed;
    for (; next_ < rows_.size() && rows_[next_].seconds <= until; ++next_)
        rows.push_back(rows_[next_]);
    return rows;
}

// Also 0 for a single row; the ends give the whole span only because the rows are in time order.
double ReplayCursor::length() const {
    return rows_.empty() ? 0.0 : rows_.back().seconds - rows_.front().seconds;
}

// An existing file is emptied at once. Binary mode keeps each line end a single byte, and the
// header is flushed so that it reaches the file before any row.
ReplayRecorder::ReplayRecorder(const std::filesystem::path& file)
    : file_(_wfopen(file.c_str(), L"wb")), name_(utf8_name(file)) {
    if (!file_)
        throw ReplayError(name_ + ": cannot be written: " + system_reason(GetLastError()));
    std::fputs("time,name,value\n", file_.get());
    std::fflush(file_.get());
}

void ReplayRecorder::write(const ReplayRow& row) {
    std::string name = column_label({row.kind, row.number});
    if (row.kind == ReplayRow::Kind::event)
        name.insert(0, kEventPrefix);
    // Times are rounded to the millisecond: 1.2504 becomes 1.250. Rows closer together than that
    // can share a time, which read_replay accepts.
    std::fprintf(file_.get(), "%.3f,%s,%s\n", row.seconds, name.c_str(),
                 value_text(row.value).c_str());
    // The row leaves the buffer here, so a full disk, for example, shows as a failure of this
    // call.
    if (std::fflush(file_.get()) != 0)
        throw ReplayError(name_ + ": cannot be written: " + std::strerror(errno));
}

} // namespace host
