// The command line of both programs, through the real programs: --help and --version answer on
// standard output, anything else is one line on standard error and status 2. Every case runs with
// standard input open and empty, so a program that read input instead would hang and time out.
#include "child.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testsupport::BOTH;
using testsupport::DIAMETER;
using testsupport::Program;
using testsupport::SPANCOST;

// This bounds each run made through runWithOpenInput, since a program that started reading would
// wait forever on an input that stays open and silent. It needs to be long enough for a slow
// machine to start and finish a program, because an overrun fails the test.
constexpr std::chrono::milliseconds LIMIT{5000};

// Runs with standard input left open and never written.
testsupport::Outcome runWithOpenInput(const Program& program,
                                      const std::vector<std::string>& args) {
    // Only the arguments are set and the rest of the launch keeps its defaults. The session is a
    // local that lives until waitForExit has returned, so the child's standard input is not given
    // up while the wait is still running.
    testsupport::Launch launch;
    launch.args = args;
    testsupport::Session session = testsupport::start(program.path, launch);
    return testsupport::waitForExit(session, LIMIT);
}

// Brackets keep each argument's bounds visible in a failure label: {"--", ""} becomes " [--] []",
// so an empty argument still shows. The leading blank lets the text follow a name directly, and an
// empty list adds nothing.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += " [" + arg + "]";
    }
    return text;
}

// The line of a usage error: "<program>: error: <message>; try "<program> --help"".
std::string usageError(const std::string& name, const char* message) {
    // The final line feed is part of the expected text. As callers compare the whole of standard
    // error with it, a second line or a missing line end fails too.
    return name + ": error: " + message + "; try \"" + name + " --help\"\n";
}

std::string firstLine(const std::string& text) {
    // Without a line feed, find gives npos and substr then returns the whole text, so empty or
    // unterminated output reaches the comparison as it is instead of throwing.
    return text.substr(0, text.find('\n'));
}

TEST(CommandLine, OptionsAnswerOnStandardOutput) {
    // A row stores only which answer it expects, because the text itself contains the program's
    // name and is built inside the loop.
    enum class Shows { help, version };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Shows shows;
    };
    // In a valid command line the first option picks the answer: "--version --help" must print the
    // version and no help. A lone "--" after an option is accepted because nothing follows it.
    const Case cases[] = {
        {"help", {"--help"}, Shows::help},
        {"short help", {"-h"}, Shows::help},
        {"version", {"--version"}, Shows::version},
        {"options before the end of options", {"--version", "--"}, Shows::version},
        {"short help, then the long one", {"-h", "--help"}, Shows::help},
        {"the first option decides", {"--version", "--help"}, Shows::version},
        {"an option may repeat", {"--help", "--help"}, Shows::help},
    };
    for (const Program& program : BOTH) {
        const std::string name = program.name;
        for (const Case& c : cases) {
            const testsupport::Outcome outcome = runWithOpenInput(program, c.args);
            const std::string label = name + ": " + c.name;
            // ASSERT leaves the whole test at the first timeout, so a program that waits for input
            // costs one time limit and not one per remaining case. The checks below use EXPECT, so
            // one wrong answer does not hide the others.
            ASSERT_FALSE(outcome.timedOut) << label << ": waited for input";
            if (c.shows == Shows::help) {
                // Only the usage line is compared here, as HelpIsTheWholeTextInOrder checks the
                // full help. The version answer is short enough to be compared whole, so any extra
                // output fails.
                EXPECT_EQ(firstLine(outcome.out), "Usage: " + name + " [-j N] [--] < BATCH")
                    << label;
            } else {
                EXPECT_EQ(outcome.out, name + " " + PROJECT_VERSION + "\n") << label;
            }
            EXPECT_EQ(outcome.err, "") << label;
            EXPECT_EQ(outcome.status, 0) << label;
        }
    }
}

TEST(CommandLine, AnyOtherArgumentIsAUsageErrorBeforeInputIsRead) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // This is a std::string and not a pointer because the rows about jobs build their messages
        // at run time from jobsWanted.
        std::string message; // between "<program>: error: " and "; try "<program> --help""
    };
    // Longer than a message will quote: the expected text holds a shorter run of the letter, with
    // the dots after the closing quote to show that something was cut.
    const std::string tooLong(100, 'a');
    // Shared start of each message about a bad count. A row adds either ", and none followed it"
    // or ", not" with the refused value in quotes. The upper bound is tested from both sides: 1025
    // is refused here and 1024 is accepted in EndOfOptionsAndJobsRunTheBatch.
    const std::string jobsWanted =
        "--jobs wants a number of worker threads from 0 to 1024 (0: all CPUs)";
    // Several rows fix which complaint wins. The whole command line is checked before an option
    // acts, so "--help graph.txt" and "--help --jobs x" are errors and print no help. Of several
    // faults the first is named: "--x --y" reports "--x". In the row on control bytes the argument
    // is six bytes (escape, [, 2, J, a quote, a backslash), and the message must show the escape
    // byte as \x1b and put a backslash before the quote and before the backslash.
    const Case cases[] = {
        {"unknown long option", {"--bogus"}, "unknown option \"--bogus\""},
        {"other short option", {"-v"}, "unknown option \"-v\""},
        {"short options are not grouped", {"-hh"}, "unknown option \"-hh\""},
        {"no abbreviations", {"--vers"}, "unknown option \"--vers\""},
        {"no option values", {"--help=all"}, "unknown option \"--help=all\""},
        {"case matters", {"--HELP"}, "unknown option \"--HELP\""},
        {"no operands after the end of options",
         {"--", "graph.txt"},
         "unexpected argument \"graph.txt\": the batch is read from standard input"},
        {"an option after the end of options is an operand",
         {"--", "--help"},
         "unexpected argument \"--help\": the batch is read from standard input"},
        {"the end of options only once",
         {"--", "--"},
         "unexpected argument \"--\": the batch is read from standard input"},
        {"options are checked before operands",
         {"--bogus", "--", "graph.txt"},
         "unknown option \"--bogus\""},
        {"an operand after an option and the end of options",
         {"--help", "--", "x", "y"},
         "unexpected argument \"x\": the batch is read from standard input"},
        {"file name",
         {"graph.txt"},
         "unexpected argument \"graph.txt\": the batch is read from standard input"},
        {"dash for standard input",
         {"-"},
         "unexpected argument \"-\": the batch is read from standard input"},
        {"empty argument", {""}, "unexpected argument \"\": the batch is read from standard input"},
        {"stray argument after a valid option",
         {"--help", "graph.txt"},
         "unexpected argument \"graph.txt\": the batch is read from standard input"},
        {"first stray argument named", {"--x", "--y"}, "unknown option \"--x\""},
        {"control bytes escaped",
         {"\x1b[2J\"\\"},
         "unexpected argument \"\\x1b[2J\\\"\\\\\": the batch is read from standard input"},
        {"long argument shortened",
         {tooLong},
         "unexpected argument "
         "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"...: "
         "the batch is read from standard input"},
        {"jobs without a count", {"--jobs"}, jobsWanted + ", and none followed it"},
        {"short jobs without a count", {"-j"}, jobsWanted + ", and none followed it"},
        {"jobs count not a number", {"--jobs", "many"}, jobsWanted + ", not \"many\""},
        {"jobs count negative", {"-j", "-1"}, jobsWanted + ", not \"-1\""},
        {"jobs count with a sign", {"--jobs=+2"}, jobsWanted + ", not \"+2\""},
        {"jobs count past the most", {"--jobs=1025"}, jobsWanted + ", not \"1025\""},
        {"jobs count absurdly large", {"-j", "99999999999"}, jobsWanted + ", not \"99999999999\""},
        {"jobs count with junk", {"--jobs", "4x"}, jobsWanted + ", not \"4x\""},
        {"jobs count empty", {"--jobs="}, jobsWanted + ", not \"\""},
        {"no short jobs glued", {"-j4"}, "unknown option \"-j4\""},
        {"jobs is checked before help", {"--help", "--jobs", "x"}, jobsWanted + ", not \"x\""},
        {"a count after the end of options is an operand",
         {"--", "--jobs", "2"},
         "unexpected argument \"--jobs\": the batch is read from standard input"},
    };
    for (const Program& program : BOTH) {
        const std::string name = program.name;
        for (const Case& c : cases) {
            const testsupport::Outcome outcome = runWithOpenInput(program, c.args);
            const std::string label = name + ": " + c.name + joined(c.args);
            ASSERT_FALSE(outcome.timedOut) << label << ": waited for input";
            // Empty standard output shows that a valid option earlier on the line, as in "--help
            // -- x y", was not answered before the error was found.
            EXPECT_EQ(outcome.out, "") << label;
            EXPECT_EQ(outcome.err, usageError(name, c.message.c_str())) << label;
            EXPECT_EQ(outcome.status, 2) << label;
        }
    }
}

// "--" alone ends no options and leaves the batch to run, exactly as with no arguments; so do
// the ways of asking for worker threads, which change nothing but the threads.
TEST(CommandLine, EndOfOptionsAndJobsRunTheBatch) {
    // Two cases that both programs can answer. The first is a triangle with weights 5 (1-2), 7
    // (2-3) and 4 (1-3): the spanning tree takes 4 + 5 = 9, and the largest shortest distance is
    // 7, between 2 and 3, as the way round through 1 costs 9. The second has four vertices and
    // only the edges 1-2 and 3-4, so it is not connected and both programs print "no solution".
    const std::string batch = "2\n3 3\n1 2 5\n2 3 7\n1 3 4\n4 2\n1 2 1\n3 4 1\n";
    // The rows cover both spellings of the option, a value after a blank or after "=", both ends
    // of the range (0 and 1024), leading zeros, a following "--" and a repeated option.
    const std::vector<std::vector<std::string>> ways = {
        {"--"},
        {"--jobs", "2"},
        {"--jobs=3"},
        {"-j", "1"},
        {"-j", "0"},
        {"--jobs=0002"},
        {"-j", "2", "--"},
        {"--jobs", "1024"},
        {"-j", "9", "--jobs", "2"},
    };
    for (const Program& program : BOTH) {
        // The run without arguments is the reference for the others. It must not be empty, or a
        // program that printed nothing at all would match itself in every row.
        const testsupport::Outcome plain = testsupport::run(program.path, batch);
        EXPECT_NE(plain.out, "") << program.name;
        for (const std::vector<std::string>& args : ways) {
            const std::string label = program.name + joined(args);
            const testsupport::Outcome outcome = testsupport::run(program.path, args, batch);
            EXPECT_EQ(outcome.out, plain.out) << label;
            EXPECT_EQ(outcome.err, "") << label;
            EXPECT_EQ(outcome.status, 0) << label;
        }
    }
}

// The help text's example, run for real: the batch in its printf line must give the lines
// printed under it.
TEST(CommandLine, HelpExampleIsTrue) {
    for (const Program& program : BOTH) {
        const std::string name = program.name;
        const std::string help = runWithOpenInput(program, {"--help"}).out;
        // The two leading blanks are the help's indent for examples. The pipe text below ends in
        // the program's name and a line feed, so it matches only where the command line ends, and
        // the batch is what lies between the two.
        const std::string command = "  $ printf '";
        const std::string pipe = "' | " + name + "\n";
        const std::size_t start = help.find(command);
        // Both searches must succeed before their positions are used, since npos in the arithmetic
        // below would wrap around and cut out the wrong text.
        ASSERT_NE(start, std::string::npos) << name << ": no example in\n" << help;
        const std::size_t batchEnd = help.find(pipe, start);
        ASSERT_NE(batchEnd, std::string::npos) << name;
        std::string batch;
        const std::string escaped =
            help.substr(start + command.size(), batchEnd - start - command.size());
        // Does printf's work for the one escape the example uses: a backslash followed by n
        // becomes a line feed, and the extra ++i steps over the n. Other characters are copied as
        // they stand, so an example with another escape would need it handled here. At the last
        // character compare sees just one character and cannot match.
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped.compare(i, 2, "\\n") == 0) {
                batch += '\n';
                ++i;
            } else {
                batch += escaped[i];
            }
        }
        std::string shown;
        std::istringstream rest(help.substr(batchEnd + pipe.size()));
        // The expected output is the run of indented lines straight after the command. It stops at
        // the first line without the two blanks or at the end of the help. The indent is removed
        // and the line feed that getline dropped is put back, giving for spancost "9" and "no
        // solution" on a line each.
        for (std::string line; std::getline(rest, line) && line.starts_with("  ");) {
            shown += line.substr(2) + "\n";
        }
        // Guards against a help text with no output lines under the command, which would otherwise
        // agree with a program that prints nothing.
        ASSERT_NE(shown, "") << name;
        EXPECT_EQ(testsupport::run(program.path, batch).out, shown) << name;
    }
}

TEST(CommandLine, HelpTellsWhatTheUserNeeds) {
    // These are looked for anywhere in the text, in no fixed order. The blanks in the entry for
    // status 2 are part of the match, so it finds the line in the status list and not a passing
    // mention.
    const char* topics[] = {"Input:",    "Output:",      "\"no solution\"",  "--help",
                            "--version", "Exit status:", "  2  usage error", "Example:"};
    for (const Program& program : BOTH) {
        const std::string name = program.name;
        const std::string help = runWithOpenInput(program, {"--help"}).out;
        for (const char* topic : topics) {
            EXPECT_NE(help.find(topic), std::string::npos) << name << ": " << topic;
        }
    }
}

// The second line is indented by seven blanks, the width of "Usage: ", so that the names stand
// under each other. The empty line at the end separates the usage from the purpose that follows.
std::string usageLines(const std::string& name) {
    return "Usage: " + name + " [-j N] [--] < BATCH\n       " + name +
           " -h | --help | --version\n\n";
}

// The whole help text, byte for byte and paragraph by paragraph: usage, purpose, input,
// output, options, exit statuses, example. The input paragraph and the options and statuses
// are the same for both programs.
TEST(CommandLine, HelpIsTheWholeTextInOrder) {
    // The raw string starts with a line feed right after its opening parenthesis, and that makes
    // the empty line after the purpose. It also ends with an empty line, so the output paragraph
    // can follow directly.
    const std::string input = R"(
Input: decimal integers separated by white space (blanks, tabs, line feeds,
carriage returns, vertical tabs, form feeds). First the test count; then for
each test case the vertex count n (0 to 512), the edge count m, and m edges
"x y z": two vertex numbers from 1 to n and a signed 32-bit weight.

)";
    // The leading line feed again makes the empty line before the paragraph. The text ends just
    // after "Example:", as each program's own example comes next.
    const std::string optionsAndStatuses = R"(
Options:
  -h, --help    show this text and exit
  --version     show the version and exit
  -j, --jobs N  solve test cases on N worker threads (0: all CPUs), with
                the same output; without it, on one thread
  --            end of the options; nothing may follow it

Exit status:
  0  every test case answered
  1  the batch was not valid, or input could not be read or output written
  2  usage error: an unknown option, --jobs without a count from 0 to 1024,
     or any argument after the options

Example:
)";
    struct Case {
        const Program& program;
        const char* purpose;
        const char* output;
        const char* example;
    };
    // In these raw strings the \n of the printf line is a backslash and an n, as the user sees it
    // in the help, and not a line feed. HelpExampleIsTrue runs the same example, so a changed
    // batch or result must hold for the real program as well.
    const Case cases[] = {
        {SPANCOST,
         R"(Reads a batch of test cases about weighted undirected graphs from standard
input and writes one line per test case to standard output: the total weight
of a minimum spanning tree, or "no solution" when the graph does not connect
all its vertices or the total is negative.
)",
         R"(Output: one line per test case, in order: the total (exact, even beyond 32
bits) or "no solution". A batch that is not valid gets the lines of the test
cases before the bad one, then one line on standard error that says what was
expected, what was found and where.
)",
         R"(  $ printf '2\n3 3\n1 2 5\n2 3 7\n1 3 4\n4 2\n1 2 1\n3 4 1\n' | spancost
  9
  no solution
)"},
        {DIAMETER,
         R"(Reads a batch of test cases about weighted undirected graphs from standard
input and writes one line per test case to standard output: the largest
shortest-path distance between two vertices, or "no solution" when some pair
of vertices has no path, the distance is 1061109567 or more, or an edge has a
negative weight (walking it back and forth is a negative cycle).
)",
         R"(Output: one line per test case, in order: the distance or "no solution". A
batch that is not valid gets the lines of the test cases before the bad one,
then one line on standard error that says what was expected, what was found
and where.
)",
         R"(  $ printf '2\n3 3\n1 2 5\n2 3 7\n1 3 4\n4 2\n1 2 1\n3 4 1\n' | diameter
  7
  no solution
)"},
    };
    for (const Case& c : cases) {
        const std::string name = c.program.name;
        std::string expected = usageLines(name);
        // The list mixes pointers and strings, so each item is made a string_view to give the list
        // one type. The views only borrow their text, which the locals above and the literals keep
        // alive through the loop.
        for (const std::string_view paragraph :
             {std::string_view(c.purpose), std::string_view(input), std::string_view(c.output),
              std::string_view(optionsAndStatuses), std::string_view(c.example)}) {
            expected += paragraph;
        }
        EXPECT_EQ(runWithOpenInput(c.program, {"--help"}).out, expected) << name;
    }
}

// The numbers in the help are the programs' own limits: the vertex capacity and the distance
// that diameter takes for "no path".
TEST(CommandLine, HelpQuotesTheLimits) {
    struct Case {
        const Program& program;
        const char* phrase;
    };
    // Each phrase must sit within one line of the help, because find does not treat a line break
    // as a blank. Rewrapping the paragraph can therefore break this test without any limit having
    // changed.
    const Case cases[] = {
        {SPANCOST, "the vertex count n (0 to 512), the edge count m"},
        {DIAMETER, "the vertex count n (0 to 512), the edge count m"},
        {DIAMETER, "the distance is 1061109567 or more"},
    };
    for (const Case& c : cases) {
        const std::string help = runWithOpenInput(c.program, {"--help"}).out;
        EXPECT_NE(help.find(c.phrase), std::string::npos)
            << c.program.name << ": no \"" << c.phrase << "\" in\n"
            << help;
    }
}

// Help sent to a full disk is a failure, said on standard error, not a success.
TEST(CommandLine, LostHelpOutputIsAnError) {
    for (const Program& program : BOTH) {
        const std::string name = program.name;
        for (const char* option : {"--help", "--version"}) {
            // The shell is needed only for the redirection. The program's path is passed as $0, in
            // quotes, so blanks in it do no harm, and exec replaces the shell, so the status and
            // standard error are the program's own. Each write to /dev/full fails with "No space
            // left on device".
            const testsupport::Outcome outcome = testsupport::run(
                "/bin/sh",
                {"-c", std::string("exec \"$0\" ") + option + " >/dev/full", program.path}, "");
            EXPECT_EQ(outcome.err,
                      name + ": error: cannot write standard output: No space left on device\n")
                << name << " " << option;
            // Status 1 and not 2: the command line was right and the output failed. A program that
            // left its buffered text to be flushed at exit without checking the result would end
            // with 0 here.
            EXPECT_EQ(outcome.status, 1) << name << " " << option;
        }
    }
}

} // namespace
