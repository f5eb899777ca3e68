// The manual pages in docs/man against the programs: the options a page lists
// under OPTIONS are the options the program's --help lists, no more and no
// fewer, and every page belongs to a program of the build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_files.h"

namespace {

// Each page's program, or null when this build does not make it (the
// KORVO_*_PROGRAM paths come from the build).
struct Page {
  const char* name;  // the page's file name without ".1"
  const char* program;
};
const Page pages[] = {
    {"korvo", KORVO_PROGRAM},
    {"korvo-render", KORVO_RENDER_PROGRAM},
    {"korvo-info", KORVO_INFO_PROGRAM},
};

using Options = std::set<std::string>;

// The words that start with '-' in `head`, split at blanks, commas and '='.
void addOptionWords(const std::string& head, Options* options) {
  std::string word;
  for (size_t i = 0; i <= head.size(); ++i) {
    char c = i < head.size() ? head[i] : ' ';
    if (c == ' ' || c == ',' || c == '=' || c == '\t' || c == '[' || c == ']') {
      if (word.size() > 1 && word[0] == '-') options->insert(word);
      word.clear();
    } else {
      word += c;
    }
  }
}

// Lines of --help that start (after blanks) with '-': the option column up
// to the first run of two blanks.
Options helpOptions(const std::string& help) {
  Options options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0 || line[start] != '-') continue;
    size_t gap = line.find("  ", start);
    addOptionWords(line.substr(start, gap == std::string::npos ? std::string::npos : gap - start),
                   &options);
  }
  return options;
}

// Roff text without its escapes: "\-" is '-', font changes go, and the
// quotes of a macro's arguments.
std::string plainRoff(const std::string& line) {
  std::string plain;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      char next = line[i + 1];
      if (next == '-') {
        plain += '-';
        ++i;
      } else if (next == 'f' && i + 2 < line.size()) {
        i += 2;
      } else {
        ++i;
      }
    } else if (line[i] != '"') {
      plain += line[i];
    }
  }
  return plain;
}

// The tag line after each ".TP" in the OPTIONS section.
Options pageOptions(const std::string& page) {
  Options options;
  std::istringstream lines(page);
  bool inOptions = false, tag = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH", 0) == 0) {
      inOptions = line.find("OPTIONS") != std::string::npos;
      continue;
    }
    if (!inOptions) continue;
    if (line.rfind(".TP", 0) == 0) {
      tag = true;
      continue;
    }
    if (tag) {
      std::string plain = plainRoff(line);
      size_t macro = plain.rfind('.', 0) == 0 ? plain.find(' ') : 0;
      addOptionWords(macro == std::string::npos ? "" : plain.substr(macro), &options);
      tag = false;
    }
  }
  return options;
}

std::string helpOf(const std::string& program) {
  support::TempFolder folder;
  std::string out = folder.path("help.txt");
  std::string error;
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  support::ChildSpec spec;
  spec.args = {program, "--help"};
  spec.out = fd;
  pid_t pid = support::spawnChild(spec, &error);
  close(fd);
  EXPECT_GT(pid, 0) << error;
  if (pid <= 0) return "";
  EXPECT_EQ(support::waitChild(pid), 0) << program << " --help";
  std::vector<uint8_t> bytes = support::readFile(out);
  return std::string(bytes.begin(), bytes.end());
}

TEST(ManualPages, OptionsMatchTheProgramsHelp) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(KORVO_MAN_DIR)) {
    if (entry.path().extension() != ".1") continue;
    std::string name = entry.path().stem().string();
    found.push_back(name);
    SCOPED_TRACE(name);
    const Page* page = nullptr;
    for (const Page& p : pages)
      if (name == p.name) page = &p;
    ASSERT_NE(page, nullptr) << "a manual page for no program of the table";
    if (!page->program) continue;  // not built here
    std::vector<uint8_t> bytes = support::readFile(entry.path().string());
    Options documented = pageOptions(std::string(bytes.begin(), bytes.end()));
    Options offered = helpOptions(helpOf(page->program));
    EXPECT_FALSE(offered.empty()) << "no options in --help";
    EXPECT_EQ(documented, offered);
  }
  for (const Page& p : pages)
    EXPECT_NE(std::find(found.begin(), found.end(), p.name), found.end())
        << "no manual page for " << p.name;
}

}  // namespace
