// The command line's parser over a table of argument lists, and the help
// text against the options the parser takes.
#include "voxfill/command_line.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using voxfill::command_line;
using voxfill::output_format;

// Every field of a parsed command line, so that a case checks what it sets
// and that nothing else moved.
std::string describe(const command_line& cl) {
  // Prints both the run configuration's fields and the command line's own (file list, driver
  // options, help and version flags) in a fixed order. Comparing two such strings therefore
  // catches any field that differs, not only the ones a case sets.
  const voxfill::run_config& c = cl.config;
  std::ostringstream s;
  s << "kp_classes=" << c.kp_classes << " igrf=" << c.igrf << " kp_file=[" << c.kp_file << "] output_dir=["
    << c.output_dir << "] format=" << static_cast<int>(c.format) << " quiet=" << c.quiet << " workers=" << c.workers
    << " history=[" << c.history << "] files_from=[" << cl.files_from << "] keep_going=" << cl.keep_going
    << " help=" << cl.help << " version=" << cl.show_version << " cell=" << c.cell_size_re
    << " half=" << c.half_width_re << " r=" << c.radial_min_re << "," << c.radial_max_re << " tilt_edges=";
  // Each edge is followed by a comma, so an empty list prints nothing while {0} prints "0,". The
  // two cannot be mistaken for each other.
  for (const float e : c.tilt_edges) s << e << ',';
  s << " kp_edges=";
  for (const float e : c.kp_edges) s << e << ',';
  s << " class_by=";
  // A spec prints as name=file:column:edges; and is never parsed back. A file name holding its own
  // colon, as in "omni:2020.txt", is harmless here.
  for (const voxfill::driver_spec& d : cl.class_by) {
    s << d.name << '=' << d.file << ':' << d.column << ':';
    for (const double e : d.edges) s << e << ',';
    s << ';';
  }
  // An unset fill prints "none", so no fill and a fill of 0 stay distinct. std::to_string gives
  // six decimals, so 9999.99 shows as "9999.990000" on both sides.
  s << " max_age=" << cl.driver_max_age_s << " fill=" << (cl.driver_fill ? std::to_string(*cl.driver_fill) : "none");
  s << " files=";
  // Brackets keep empty names and names with spaces visible in a failure message.
  for (const std::string& f : cl.files) s << '[' << f << ']';
  return s.str();
}

// For an accepted case, `expect` applies the changes to a default command line. Rejected cases
// leave it null, and the test never calls it for them.
struct parse_case {
  std::vector<std::string> args;
  std::string error;                          // empty: accepted
  std::function<void(command_line&)> expect;  // what the arguments change from the defaults (accepted cases)
};

// Built once on first call and shared by the parse test and options_of_accepted_cases. An accepted
// case added here is therefore also checked against the help text. max_workers() is read when the
// table is first built.
const std::vector<parse_case>& parse_cases() {
  static const std::vector<parse_case> cases = {
      {{}, "", [](command_line&) {}},
      {{"a.txt", "b.txt"}, "", [](command_line& e) { e.files = {"a.txt", "b.txt"}; }},
      {{"--kp"}, "", [](command_line& e) { e.config.kp_classes = true; }},
      {{"--kp", "--no-kp"}, "", [](command_line&) {}},
      {{"--igrf"}, "", [](command_line& e) { e.config.igrf = true; }},
      {{"--igrf", "--no-igrf"}, "", [](command_line&) {}},
      {{"--kp-file", "k.dat"}, "", [](command_line& e) { e.config.kp_file = "k.dat"; }},
      {{"--kp-file=k.dat"}, "", [](command_line& e) { e.config.kp_file = "k.dat"; }},
      // The value after the option is taken whatever it looks like.
      {{"--kp-file", "--kp"}, "", [](command_line& e) { e.config.kp_file = "--kp"; }},
      {{"--output-dir", "out"}, "", [](command_line& e) { e.config.output_dir = "out"; }},
      {{"--output-dir=out/x"}, "", [](command_line& e) { e.config.output_dir = "out/x"; }},
      {{"-o", "out"}, "", [](command_line& e) { e.config.output_dir = "out"; }},
      {{"-o=out"}, "", [](command_line& e) { e.config.output_dir = "out"; }},
      {{"--files-from", "list"}, "", [](command_line& e) { e.files_from = "list"; }},
      {{"--files-from=-"}, "", [](command_line& e) { e.files_from = std::string(1, '-'); }},
      {{"--format", "text"}, "", [](command_line& e) { e.config.format = output_format::text; }},
      {{"--format", "text", "--format", "netcdf"}, "", [](command_line&) {}},
      {{"--format=both"}, "", [](command_line& e) { e.config.format = output_format::both; }},
      {{"--keep-going"}, "", [](command_line& e) { e.keep_going = true; }},
      {{"--workers", "3"}, "", [](command_line& e) { e.config.workers = 3; }},
      {{"--workers=" + std::to_string(voxfill::max_workers())}, "",
       [](command_line& e) { e.config.workers = voxfill::max_workers(); }},
      {{"-j", "1"}, "", [](command_line& e) { e.config.workers = 1; }},
      {{"-j=2"}, "", [](command_line& e) { e.config.workers = 2; }},
      // A short option's value attached, as getopt takes it.
      {{"-j4"}, "", [](command_line& e) { e.config.workers = 4; }},
      {{"-oout"}, "", [](command_line& e) { e.config.output_dir = "out"; }},
      {{"-o-"}, "", [](command_line& e) { e.config.output_dir = std::string(1, '-'); }},
      {{"-q"}, "", [](command_line& e) { e.config.quiet = true; }},
      {{"--quiet"}, "", [](command_line& e) { e.config.quiet = true; }},
      {{"--help"}, "", [](command_line& e) { e.help = true; }},
      {{"-h"}, "", [](command_line& e) { e.help = true; }},
      {{"--version"}, "", [](command_line& e) { e.show_version = true; }},
      // Options and names mixed; "-" is a name (standard input is not read
      // for it), and everything after "--" is a name.
      {{"a.txt", "--kp", "-", "b.txt"}, "",
       [](command_line& e) {
         e.config.kp_classes = true;
         // Names keep the order they were given, and "-" stays among them as an ordinary name.
         e.files = {"a.txt", "-", "b.txt"};
       }},
      {{"--", "--kp", "-q", "--", "-x"}, "", [](command_line& e) { e.files = {"--kp", "-q", "--", "-x"}; }},
      {{"-q", "--", "a.txt"}, "",
       [](command_line& e) {
         // "-q" before "--" is still an option; only what follows "--" becomes a name.
         e.config.quiet = true;
         e.files = {"a.txt"};
       }},
      {{"--igrf", "-o", "d", "--format", "netcdf", "-j", "4", "--keep-going", "x", "y"}, "",
       [](command_line& e) {
         e.config.igrf = true;
         e.config.output_dir = "d";
         e.config.format = output_format::netcdf;
         e.config.workers = 4;
         e.keep_going = true;
         e.files = {"x", "y"};
       }},
      // A chosen grid and classes; the cube must hold a whole number of cells.
      {{"--cell-size", "0.5", "--half-width=30"}, "",
       [](command_line& e) {
         // 30 / 0.5 = 60, a whole number of cells. The rejected pair 0.3 and 20 gives about 66.7
         // over the half-width and 133.3 over the full width, neither whole.
         e.config.cell_size_re = 0.5f;
         e.config.half_width_re = 30.0f;
       }},
      {{"--cell-size=0.1"}, "", [](command_line& e) { e.config.cell_size_re = 0.1f; }},
      {{"--radial-range", "2,30"}, "",
       [](command_line& e) {
         // One value of the form "MIN,MAX" sets both bounds. A single number is refused as a bad
         // value, and "5,2" is refused by the grid check.
         e.config.radial_min_re = 2.0f;
         e.config.radial_max_re = 30.0f;
       }},
      {{"--tilt-edges=-30,0,30"}, "", [](command_line& e) { e.config.tilt_edges = {-30.0f, 0.0f, 30.0f}; }},
      {{"--kp", "--kp-edges", "0,0.667,1.333,9.5"}, "",
       [](command_line& e) {
         e.config.kp_classes = true;
         // Kp edges are accepted only with --kp; the rejected "0,1" case without it reports "Kp
         // edges given without Kp classes". The values are stored as float.
         e.config.kp_edges = {0.0f, 0.667f, 1.333f, 9.5f};
       }},
      {{"--class-by", "imf_bz=omni:2020.txt:3:-5,0,5", "--driver-max-age=600", "--driver-fill", "9999.99"}, "",
       [](command_line& e) {
         // The fields are name, file, column and edges. The file keeps its inner colon, so column
         // and edges come from the last two colon-separated fields of the value.
         e.class_by = {{"imf_bz", "omni:2020.txt", 3, {-5.0, 0.0, 5.0}}};
         e.driver_max_age_s = 600.0;
         // Assigning a number engages the optional fill; it stays disengaged by default.
         e.driver_fill = 9999.99;
       }},
      {{"--class-by", "a=f:1:0,1", "--class-by=b=g:2:0,1,2"}, "",
       [](command_line& e) { e.class_by = {{"a", "f", 1, {0.0, 1.0}}, {"b", "g", 2, {0.0, 1.0, 2.0}}}; }},
      {{"--class-by", "a=f:1:0,1", "--class-by", "a=g:1:0,1"}, "--class-by a given twice", nullptr},
      {{"--class-by", "a=f:1:0,1", "--format", "text"},
       "the text grid files hold only the default grid and classes: use --format netcdf", nullptr},
      {{"--driver-max-age", "-1"}, "bad value for --driver-max-age: '-1' (seconds, 0 or more)", nullptr},
      {{"--driver-fill", "x"}, "bad value for --driver-fill: 'x' (a number)", nullptr},
      {{"--cell-size", "0.3", "--half-width", "20"}, "bad grid or classes: cell size 0.300000 does not divide the cube "
       "of half-width 20.000000 Earth radii into a whole number of cells", nullptr},
      {{"--cell-size", "-1"}, "bad value for --cell-size: '-1' (a positive number of Earth radii)", nullptr},
      {{"--half-width", "x"}, "bad value for --half-width: 'x' (a positive number of Earth radii)", nullptr},
      {{"--radial-range", "5"}, "bad value for --radial-range: '5' (MIN,MAX in Earth radii)", nullptr},
      {{"--radial-range", "5,2"}, "bad grid or classes: radial range: MIN must be at least 0 and below MAX", nullptr},
      {{"--tilt-edges", "0,10,5"}, "bad grid or classes: tilt edges: not increasing", nullptr},
      {{"--tilt-edges", "0,,5"}, "bad value for --tilt-edges: '0,,5' (increasing degrees, E0,E1,...)", nullptr},
      {{"--kp-edges", "0,1"}, "bad grid or classes: Kp edges given without Kp classes", nullptr},
      {{"--cell-size", "0.5", "--format", "both"},
       "the text grid files hold only the default grid and classes: use --format netcdf", nullptr},

      {{"--format", "nc"}, "bad value for --format: 'nc' (text, netcdf or both)", nullptr},
      {{"--format="}, "bad value for --format: '' (text, netcdf or both)", nullptr},
      {{"--format", "Text"}, "bad value for --format: 'Text' (text, netcdf or both)", nullptr},
      {{"--workers", "0"}, "bad value for --workers: '0' (a number of threads, 1 to 1024)", nullptr},
      {{"--workers", "1025"}, "bad value for --workers: '1025' (a number of threads, 1 to 1024)", nullptr},
      {{"--workers", "-2"}, "bad value for --workers: '-2' (a number of threads, 1 to 1024)", nullptr},
      {{"-j", "2x"}, "bad value for --workers: '2x' (a number of threads, 1 to 1024)", nullptr},
      {{"--workers="}, "bad value for --workers: '' (a number of threads, 1 to 1024)", nullptr},
      {{"-j", "99999999999999999999"},
       "bad value for --workers: '99999999999999999999' (a number of threads, 1 to 1024)", nullptr},
      {{"--bogus"}, "unknown option '--bogus'", nullptr},
      {{"a.txt", "-x"}, "unknown option '-x'", nullptr},
      {{"--kp=yes"}, "unknown option '--kp=yes'", nullptr},
      {{"--kp-files", "k"}, "unknown option '--kp-files'", nullptr},
      {{"---kp"}, "unknown option '---kp'", nullptr},
      {{"--kp-file"}, "option --kp-file needs a value", nullptr},
      {{"a.txt", "-o"}, "option -o needs a value", nullptr},
      {{"--output-dir"}, "option --output-dir needs a value", nullptr},
      {{"--files-from"}, "option --files-from needs a value", nullptr},
      {{"--format"}, "option --format needs a value", nullptr},
      {{"--workers"}, "option --workers needs a value", nullptr},
      {{"-j"}, "option -j needs a value", nullptr},
      {{"-j0"}, "bad value for --workers: '0' (a number of threads, 1 to 1024)", nullptr},
      {{"-jx", "a.txt"}, "bad value for --workers: 'x' (a number of threads, 1 to 1024)", nullptr},
      // An empty name (an unset variable) is not the working directory.
      {{"-o", "", "a.txt"}, "bad value for --output-dir: '' (an existing directory)", nullptr},
      {{"--output-dir="}, "bad value for --output-dir: '' (an existing directory)", nullptr},
      // The first fault is the one reported.
      {{"--bogus", "--format", "x"}, "unknown option '--bogus'", nullptr},
  };
  // A reference to the one static table, valid for the life of the program.
  return cases;
}

// Brackets each argument so empty ones show in failure messages: {"-o", ""} prints "[-o][]".
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "]";
  return s;
}

// Each case parses into a fresh command line and must produce exactly the expected error text.
// Field comparison happens only when both the expected and the actual error are empty. A wrongly
// accepted or rejected case has already failed the error check, and rejected cases have no
// `expect` to call.
TEST(CommandLine, ParsesEveryOptionAndName) {
  for (const parse_case& c : parse_cases()) {
    command_line got;
    // When parsing fails, the state left in `got` is not examined.
    const std::string error = voxfill::parse_command_line(c.args, got);
    EXPECT_EQ(error, c.error) << joined(c.args);
    if (!c.error.empty() || !error.empty()) continue;
    command_line expected;
    c.expect(expected);
    EXPECT_EQ(describe(got), describe(expected)) << joined(c.args);
  }
}

// Each evaluating thread holds its buffers from the start: -j is bound by
// what the machine has (8 threads per core), not only by 1024.
TEST(CommandLine, WorkersAreBoundByTheMachine) {
  // The limit must lie within 1..1024 and within 8 per CPU in this process's affinity mask.
  const int most = voxfill::max_workers();
  ASSERT_GE(most, 1);
  ASSERT_LE(most, 1024);
  cpu_set_t all;
  // With pid 0 this reads the calling thread's mask; CPU_COUNT counts the CPUs set in it.
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_LE(most, 8 * CPU_COUNT(&all));
  command_line cl;
  // The limit itself is accepted and stored unchanged.
  EXPECT_EQ(voxfill::parse_command_line({"-j", std::to_string(most)}, cl), "");
  EXPECT_EQ(cl.config.workers, most);
  // Below the absolute cap, one more than the limit is refused with a message naming this
  // machine's bound. 1024 is refused too, so the table's "1 to 1024" message is only the outer
  // cap.
  if (most < 1024) {
    const std::string beyond = std::to_string(most + 1);
    EXPECT_EQ(voxfill::parse_command_line({"-j", beyond}, cl),
              "bad value for --workers: '" + beyond + "' (this machine takes 1 to " + std::to_string(most) +
                  " threads: 8 per core, their buffers within 1/16 of the memory)");
    EXPECT_NE(voxfill::parse_command_line({"-j", "1024"}, cl), "");
  }
  // The engine's own check says the same to every host (the Python Binner).
  voxfill::run_config c;
  // check_config validates workers on its own, apart from the parser. Both -1 and most+1 must give
  // an error containing "workers: " and the number, e.g. "workers: -1".
  for (const int workers : {-1, most + 1}) {
    c.workers = workers;
    EXPECT_NE(voxfill::check_config(c).find("workers: " + std::to_string(workers)), std::string::npos) << workers;
  }
  // With every other field at its default, the largest allowed count passes.
  c.workers = most;
  EXPECT_EQ(voxfill::check_config(c), "");
  // On one core, at most 8.
  cpu_set_t one;
  // Builds a one-CPU mask from the first CPU present in the current mask.
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // Pins the thread to that one CPU, reads the limit, and restores the full mask before any EXPECT
  // runs. A failing expectation therefore cannot leave later tests pinned.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The limit must follow the affinity in force at the time of the call.
  const int on_one_core = voxfill::max_workers();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_GE(on_one_core, 1);
  EXPECT_LE(on_one_core, 8);
}

// Parsing a single name leaves every option at its default.
TEST(CommandLine, DefaultsAreWhatTheHelpSays) {
  command_line cl;
  ASSERT_EQ(voxfill::parse_command_line({"a.txt"}, cl), "");
  EXPECT_FALSE(cl.config.kp_classes);
  EXPECT_FALSE(cl.config.igrf);
  EXPECT_EQ(cl.config.kp_file, voxfill::default_kp_file);
  // The default is the empty string, while an explicit empty -o or --output-dir= is rejected by
  // the parser.
  EXPECT_EQ(cl.config.output_dir, "");
  // The netCDF file, not the text grids of the engine's and the dialogue's runs.
  EXPECT_EQ(cl.config.format, output_format::netcdf);
  // The parser accepts only 1 or more from -j, so 0 can only come from leaving the option out.
  EXPECT_EQ(cl.config.workers, 0);
  EXPECT_FALSE(cl.keep_going);
  // Each default must appear word for word in the help text, so rewording a default there breaks
  // this test.
  const std::string usage = voxfill::usage_text();
  for (const std::string& said : {std::string("default: --no-kp"), std::string("default: --no-igrf"), std::string("default: netcdf"),
                                 std::string("default: ") + voxfill::default_kp_file}) {
    EXPECT_NE(usage.find(said), std::string::npos) << said;
  }
}

// Options as the table uses them: every argument before "--" that starts
// with "-" (not "-" itself), up to any "=".
std::set<std::string> options_of_accepted_cases() {
  // Collects options only from accepted cases, stopping at "--", because everything after it is a
  // name.
  std::set<std::string> options;
  for (const parse_case& c : parse_cases()) {
    if (!c.error.empty()) continue;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const std::string& a = c.args[i];
      if (a == "--") break;
      // Skips names, bare "-" and empty arguments.
      if (a.size() < 2 || a[0] != '-') continue;
      // A short option may carry its value attached ("-j4").
      options.insert(a[1] == '-' ? a.substr(0, a.find('=')) : a.substr(0, 2));
      // The value of an option that takes one is not an option.
      for (const char* with_value : {"--kp-file", "--output-dir", "-o", "--files-from", "--format", "--workers", "-j",
                                     "--cell-size", "--half-width", "--radial-range", "--tilt-edges", "--kp-edges",
                                     "--class-by", "--driver-max-age", "--driver-fill"})
        if (a == with_value) ++i;
    }
  }
  return options;
}

// Whether the text names `option` as a word of its own ("--kp" is not named
// by "--kp-file").
bool names_option(const std::string& text, const std::string& option) {
  // Advances one character past each hit so that every occurrence is tried, not just the first.
  for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    // A match counts only with a space, comma, newline or the text's edge on both sides, or '='
    // after it. "--kp" in "--kp-file" fails at the '-' after it, and in "--no-kp" it fails at the
    // 'o' before it.
    const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == ',' || text[at - 1] == '\n';
    const std::size_t end = at + option.size();
    const bool ends = end == text.size() || text[end] == ' ' || text[end] == ',' || text[end] == '\n' ||
                      text[end] == '=';
    if (starts && ends) return true;
  }
  return false;
}

TEST(CommandLine, HelpNamesEveryOptionTheParserTakes) {
  const std::string usage = voxfill::usage_text();
  const std::set<std::string> options = options_of_accepted_cases();
  // Guards against a vacuous pass: an empty or broken option set would make the loop below check
  // nothing.
  EXPECT_GE(options.size(), 17u);  // the table does exercise the options
  for (const std::string& o : options) EXPECT_TRUE(names_option(usage, o)) << o << " is not in --help";

  // And the other way: every option the help names is taken.
  const std::regex option_word(R"((^|[ ,])(--?[a-z][a-z-]*))");
  // The regex takes a word starting with '-' or "--" and a lowercase letter, at the start of the
  // text or after a space or comma. Capture group 2 is the option itself.
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option_word); it != std::sregex_iterator(); ++it)
    named.insert((*it)[2]);
  // The help must name at least as many distinct options as the table exercises.
  EXPECT_GE(named.size(), options.size());
  for (const std::string& o : named) {
    command_line cl;
    // Each named option is given "1" as a following argument. Only "unknown option" counts as a
    // failure; a value error or "1" taken as a name is fine.
    const std::string error = voxfill::parse_command_line({o, "1"}, cl);
    EXPECT_EQ(error.find("unknown option"), std::string::npos) << o << ": " << error;
    // Each option the help names must also appear in an accepted case, so "--no-kp" and
    // "--no-igrf" need table rows of their own.
    EXPECT_TRUE(options.count(o)) << o << " is in --help but not in the table";
  }
}

}  // namespace
