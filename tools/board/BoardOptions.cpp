/*
 * Turns the command line into a BoardOptions, a request for help or an error text.
 * parseBoardOptions() looks each argument up in a table, takes its value from the same argument or
 * the next one, and has the option's own function check and store it. An empty text from that
 * function means success; the first error ends the parse. Rules between two options are checked
 * after the loop, so the order on the command line does not matter to them.
 */
#include "tools/board/BoardOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

namespace {

// The whole text has to be the number: "5" passes, while "", "5s", " 5" and "+5" do not. Values
// that do not fit the type fail too, such as 4294967296 or -1 for uint32_t. For double, from_chars
// also accepts "inf" and "nan", which is why the callers test with isfinite.
template <typename Number> std::optional<Number> number(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// Applies an option's value; returns what is wrong with it, or nothing.
using Apply = std::function<std::string(BoardOptions&, const std::string&)>;

// One row of the option table. The name includes the dashes; when takesValue is false, apply is
// called with an empty value.
struct Option {
    std::string_view name;
    bool takesValue;
    Apply apply;
};

std::string quoted(const std::string& value) {
    return ": \"" + value + "\"";
}

// K@S or K@SxN: after K frames, away for S seconds, N times.
std::optional<Vanishing> vanishingOf(const std::string& text) {
    const std::size_t at = text.find('@');
    if (at == std::string::npos)
        return std::nullopt;
    // Searched from the @ on; an x before it stays in the frames part and makes that number fail.
    const std::size_t times = text.find('x', at);
    Vanishing v;
    const auto frames = number<int64_t>(std::string_view(text).substr(0, at));
    const auto seconds = number<double>(std::string_view(text).substr(
        at + 1, times == std::string::npos ? std::string::npos : times - at - 1));
    // Zero is allowed for both: vanishing at the very next frame, and coming back without a pause.
    if (!frames || *frames < 0 || !seconds || !std::isfinite(*seconds) || *seconds < 0.0 ||
        *seconds > 3600.0)
        return std::nullopt;
    v.frames = *frames;
    v.seconds = *seconds;
    if (times != std::string::npos) {
        // With an x the count is required: "10@2x" leaves an empty text here and is refused.
        // Without an x, times keeps its default.
        const auto count = number<int64_t>(std::string_view(text).substr(times + 1));
        if (!count || *count < 1)
            return std::nullopt;
        v.times = *count;
    }
    return v;
}

// Built on the first call and shared from then on. Returning a reference matters, as the caller
// compares iterators from separate calls, which must belong to the same vector.
const std::vector<Option>& options() {
    static const std::vector<Option> table{
        {"--stream", false,
         [](BoardOptions& o, const std::string&) {
             o.stream = true;
             return std::string();
         }},
        {"--unpaced", false,
         [](BoardOptions& o, const std::string&) {
             o.unpaced = true;
             return std::string();
         }},
        {"--device", true,
         [](BoardOptions& o, const std::string& value) {
             // Stored before it is tested, which does no harm: after an error the options read so
             // far are not returned.
             o.device = value;
             return value.empty() ? std::string("--device needs a path") : std::string();
         }},
        {"--rate", true,
         [](BoardOptions& o, const std::string& value) {
             const auto rate = number<double>(value);
             // Zero must be refused because Board divides by the rate to get the frame period.
             if (!rate || !std::isfinite(*rate) || *rate <= 0.0 || *rate > 1000.0)
                 return "--rate takes frames a second, above 0 and up to 1000" + quoted(value);
             o.rate = *rate;
             return std::string();
         }},
        {"--seed", true,
         [](BoardOptions& o, const std::string& value) {
             const auto seed = number<uint32_t>(value);
             if (!seed)
                 return "--seed takes a whole number from 0 to 4294967295" + quoted(value);
             o.seed = *seed;
             return std::string();
         }},
        {"--frames", true,
         [](BoardOptions& o, const std::string& value) {
             const auto frames = number<int64_t>(value);
             // Zero is refused because Board takes a limit of 0 to mean no limit.
             if (!frames || *frames < 1)
                 return "--frames takes a number of frames from 1" + quoted(value);
             o.frames = *frames;
             return std::string();
         }},
        {"--linger", true,
         [](BoardOptions& o, const std::string& value) {
             const auto linger = number<double>(value);
             if (!linger || !std::isfinite(*linger) || *linger < 0.0 || *linger > 60.0)
                 return "--linger takes seconds from 0 to 60" + quoted(value);
             o.linger = *linger;
             return std::string();
         }},
        {"--log", true,
         [](BoardOptions& o, const std::string& value) {
             o.logPath = value;
             return value.empty() ? std::string("--log needs a file name") : std::string();
         }},
        {"--link", true,
         [](BoardOptions& o, const std::string& value) {
             o.linkPath = value;
             return value.empty() ? std::string("--link needs a path") : std::string();
         }},
        {"--vanish", true,
         [](BoardOptions& o, const std::string& value) {
             const std::optional<Vanishing> vanishing = vanishingOf(value);
             if (!vanishing)
                 return "--vanish takes FRAMES@SECONDS or FRAMES@SECONDSxTIMES, seconds up to "
                        "3600" +
                        quoted(value);
             // Appended, so repeated options add up in the order given. A repeated option with a
             // single value, such as --rate, overwrites the earlier one.
             o.vanishings.push_back(*vanishing);
             return std::string();
         }},
        {"--fault", true,
         [](BoardOptions& o, const std::string& value) {
             // Stays empty when the fault is parsed, which reports success. A refused fault is
             // noticed only through the text that Fault::parse puts here.
             std::string error;
             if (const std::optional<Fault> fault = Fault::parse(value, error))
                 o.faults.add(*fault);
             return error;
         }},
    };
    return table;
}

// Carries the message alone; the options collected up to the error are dropped.
ParsedOptions failure(std::string message) {
    ParsedOptions parsed;
    parsed.error = std::move(message);
    return parsed;
}

} // namespace

// Expects the arguments without the program name, since the first element is already read as an
// option.
ParsedOptions parseBoardOptions(const std::vector<std::string>& arguments) {
    BoardOptions board;
    // Remembered apart from the value, because a rate equal to the default would not show that it
    // was given.
    bool rateGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Ends the parse at once, so mistakes after it go unreported, while one before it is
        // returned as the error. As the value of an option, as in "--log --help", it is not seen
        // here.
        if (argument == "--help" || argument == "-h") {
            ParsedOptions parsed;
            parsed.help = true;
            return parsed;
        }
        // Both "--rate 5" and "--rate=5".
        const std::size_t equals = argument.find('=');
        // Only the first = separates, so "--log=a=b" names the file "a=b". Without any =, equals
        // is npos and the name is the whole argument.
        const std::string_view name = std::string_view(argument).substr(0, equals);
        const auto option = std::find_if(options().begin(), options().end(),
                                         [&](const Option& o) { return o.name == name; });
        if (!argument.starts_with("--") || option == options().end())
            return failure("unknown option \"" + argument + "\"; --help lists the options");
        std::string value;
        if (!option->takesValue) {
            // Refuses "--stream=" as well, although nothing follows the sign.
            if (equals != std::string::npos)
                return failure(std::string(name) + " takes no value");
        } else if (equals != std::string::npos) {
            // May be empty, as in "--device="; the option's own function then turns it down.
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // Moves past the value so that the loop does not read it as an option. The next
            // argument is taken whatever it looks like: in "--rate --stream" the rate is
            // "--stream", which fails as a number.
            value = arguments[++i];
        } else {
            return failure(std::string(name) + " needs a value");
        }
        if (std::string error = option->apply(board, value); !error.empty())
            return failure(std::move(error));
        rateGiven = rateGiven || name == "--rate";
    }
    // When streaming, Board advances by the line time of each frame and never uses the frame
    // period, so a rate would have no effect.
    if (rateGiven && board.stream)
        return failure("--rate and --stream exclude each other");
    if (!board.linkPath.empty() && !board.device.empty())
        return failure("--link and --device exclude each other: the link is to a pseudo-terminal");
    // As --link already excludes --device, this also keeps --vanish to pseudo-terminals.
    if (!board.vanishings.empty() && board.linkPath.empty())
        return failure("--vanish needs --link, the path the board comes back at");
    ParsedOptions parsed;
    parsed.options = std::move(board);
    return parsed;
}

// A raw string, printed with its line breaks and spaces as they stand. The ranges and option names
// are written out by hand, so a change to the table above has to be repeated here.
std::string boardUsage() {
    return R"(Usage: calvenor-board [OPTION]...
Plays the station's controller board on a serial line: sends frames of eight
temperatures ("N", then eight values with one decimal, each followed by ",") and
switches each channel's heater on the station's command letters: "a" on and "b" off
for channel 1, "c" and "d" for channel 2, and so on to "o" and "p" for channel 8.

It opens a pseudo-terminal and prints the device of the station's side as the first
line on standard output; point the station at it, e.g. CALVENOR_COM1=/dev/pts/3.
While nothing has that side open the board waits, sending nothing. On exit (SIGINT,
SIGTERM, or after --frames) it prints the number of frames sent, the count of every
command letter received and how often it vanished, as "frames sent: F",
"received: a=.. p=.. other=.." and "vanished: V".

  --device PATH     use this serial device instead of a new pseudo-terminal; the
                    first line is then PATH
  --rate R          send R frames a second (default 1)
  --stream          send frames back to back
  --unpaced         send characters as fast as the line takes them; otherwise they go
                    at 960 a second, the speed of 9600 baud, 8 data bits, 1 stop bit
  --seed N          draw the channels and the noise from seed N, to repeat a run
                    (default: a random seed, shown on standard error)
  --frames K        close the line and exit after K frames
  --linger S        after the last frame keep the line open S seconds (default 1) so
                    the station can read it; it closes earlier if the station does
  --log FILE        write every frame sent to FILE, exactly as sent, one a line
  --link PATH       keep a symbolic link at PATH to the station's side of the
                    pseudo-terminal, removed on exit; the first line is then PATH
  --vanish K@S[xN]  vanish as an unplugged adapter does: after K more frames send half
                    of the next one, close the pseudo-terminal and remove the link;
                    come back S seconds later on a new pseudo-terminal behind the same
                    link (needs --link). xN does so N times in a row; repeatable, taken
                    in the order given. Each is told on standard error
  --fault F         damage a frame on purpose; repeatable. F is KIND[:N]@FRAME,
                    frames counted from 1:
                      lost-n@F          frame F has no "N"
                      lost-sep[:V]@F    no separator after value V (default 1)
                      extra-sep[:V]@F   two separators after value V (default 1)
                      garbage[:B]@F     B noise bytes before frame F (default 16);
                                        printable, never "N"
                      long-value[:V]@F  value V (default 1) padded with zeros to
                                        80 characters
  -h, --help        show this help

The temperature of a channel rises while its heater is on and falls towards the room
temperature while it is off; each channel has its own room temperature, heater power
and heat loss, and its sensor a little noise. The model advances by the time a frame
stands for: 1/R seconds, or with --stream the time the frame takes on the line.
)";
}
