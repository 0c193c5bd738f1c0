#include "voxfill/run.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "fortio/fortio.h"
#include "voxfill/engine.h"

namespace voxfill {

namespace {

// Asks one question and reads its answer; the dialogue cannot go on without it.
std::array<char, 3> ask(fortio::input_lines& in, const char* question) {
  fortio::print(question);
  std::string line;
  if (!in.next(line)) fortio::io_error("end of input: no answer to the question \"" + std::string(question) + "\"");
  const std::array<char, 3> text = answer_text(line);
  fortio::print(std::string_view(text.data(), text.size()));
  return text;
}

}  // namespace

std::array<char, 3> answer_text(std::string_view line) {
  std::array<char, 3> text{' ', ' ', ' '};
  for (std::size_t i = 0; i < text.size() && i < line.size(); ++i) text[i] = line[i];
  return text;
}

bool answer_is_yes(const std::array<char, 3>& text) {
  // "yes" and a lone "y" are what an operator types when meaning Yes; other
  // spellings stay No, and the dialogue says which option it took.
  const bool yes = (text[0] == 'Y' || text[0] == 'y') && text[1] == 'e' && text[2] == 's';
  return yes || (text[0] == 'y' && text[1] == ' ' && text[2] == ' ');
}

void run(std::FILE* in) {
  fortio::input_lines input(in);

  const std::array<char, 3> kp_on_text = ask(input, "Kp_on ?(Yes or No) if yes, one grid by Kp, need memory");
  run_config config;
  config.kp_classes = answer_is_yes(kp_on_text);
  fortio::print(config.kp_classes ? "option taken: one grid per Kp class" : "option taken: no Kp classes");
  const std::array<char, 3> sigrf_text = ask(input, "IGRF substraction ? (Yes or No)");
  config.igrf = answer_is_yes(sigrf_text);
  fortio::print(config.igrf ? "option taken: IGRF subtracted" : "option taken: IGRF not subtracted");

  engine e(config);
  e.read_names(in);
  e.print_totals();
  e.write_outputs();

  fortio::print(std::string(72, '-'));
  fortio::print(normal_termination);
  fortio::stop(normal_termination);
}

}  // namespace voxfill
