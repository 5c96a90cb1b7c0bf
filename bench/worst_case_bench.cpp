// Every reader on its worst inputs found so far (bench/worst_inputs.h), at
// size n and 4n: the time ratio shows how the cost grows. Linear gives 4;
// the goal is at most 5 (n log n at these sizes stays below it). A reader
// that has gone superlinear shows 8 or 16.
//
//   worst_case_bench [--scale F] [--filter SUBSTRING]
//
// Each case runs n and 4n alternately, three times each, and keeps the
// fastest of each, so that load on the machine hits both sides alike; times
// are CPU times of the process, freed memory kept by the process. Not a
// test: the figures are for a person to read.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "analysis/langs.h"
#include "bench/worst_inputs.h"
#include "converter/input_list.h"
#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "platform/errors.h"

namespace {

struct Case {
  const char* name;
  long n;  // base size; the unit is the case's own
  // Prepares the input of size n and returns the work to time.
  std::function<std::function<void()>(long n)> prepare;
};

std::unique_ptr<TLangs> SampleLangs(std::string_view companies = "Alfa;Beta;Gamma Film;",
                                    std::string_view translators = cp::Text("Сверчков;Тучкин;")) {
  return TLangs::FromTexts(cp::Text("Рус Русский;Англ Английский;Фр Французский;"), translators,
                           companies);
}

std::function<void()> InputList(std::string text) {
  return [text = std::move(text)] {
    static const auto langs = SampleLangs();
    TVTLists lists;
    TVTList& list = *lists.AddList(0, "L");
    converter::InputListReader reader(LineReader::FromText(text));
    if (reader.FindFirstRecord()) reader.ReadRecords(list, langs.get(), {});
  };
}

std::function<void()> Dictionary(std::string text) {
  return [text = std::move(text)] { (void)TLangs::FromTexts(text, text, text); };
}

std::function<void()> Analyser(worst::AnalyserCase c) {
  auto langs = std::shared_ptr<TLangs>(SampleLangs(c.companies, c.translators));
  return [langs, description = std::move(c.description), repeat = c.repeat] {
    std::string cell;
    for (int i = 0; i < repeat; ++i) {
      langs->Analyse(description);
      cell.clear();
      langs->AppendAudio(cell);
      langs->AppendLanguages(cell);
      langs->Reset();
    }
  };
}

// Loads may refuse the input (that is the point for some); the time counts.
std::function<void()> Xml(std::string doc) {
  return [doc = std::move(doc)] {
    try {
      (void)TFilmListXMLSerialiazerV2_1().LoadFromMemory(doc);
    } catch (const VeskError&) {
    }
  };
}

std::string TempPath(long n) {
  return (std::filesystem::temp_directory_path() /
          ("worst-case-bench-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".vlf"))
      .string();
}

std::function<void()> Binary(const TVTLists& lists, long n) {
  auto path = std::make_shared<std::string>(TempPath(n));
  TFilmListSerialiazerV2_1().Save(*path, lists);
  // The file goes when the last copy of the work goes.
  auto remover = std::shared_ptr<void>(nullptr, [path](void*) { std::remove(path->c_str()); });
  return [path, remover] { (void)TFilmListSerialiazerV2_1().Load(*path); };
}

std::function<void()> BinaryChain(long n) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  TvtRow* parent = nullptr;
  for (long i = 0; i < n; ++i) parent = list.NewRow(parent);
  return Binary(lists, n);
}

std::function<void()> BinaryManyRows(long n) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  for (long i = 0; i < n; ++i) list.NewRow()->Cells[0] = "row " + std::to_string(i);
  return Binary(lists, n);
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"input list: records of one title (records)", 20000,
       [](long n) { return InputList(worst::InputManyRecords(n)); }},
      {"input list: one huge line (bytes)", 2000000,
       [](long n) { return InputList(worst::InputOneHugeLine(n)); }},
      {"dictionary: names nested as suffixes (entries)", 20000,
       [](long n) { return Dictionary(worst::DictionaryNestedNames(n)); }},
      {"dictionary: one huge entry (bytes)", 2000000,
       [](long n) { return Dictionary(worst::DictionaryOneHugeEntry(n)); }},
      {"analyser: long bracket phrases, long company name (bytes)", 200000,
       [](long n) { return Analyser(worst::AnalyserLongBracketPhrases(n)); }},
      {"analyser: brackets before one ')', a 20 KB company name (bytes)", 2500,
       [](long n) { return Analyser(worst::AnalyserBracketsLongName(n)); }},
      {"analyser: many distinct translators (bytes)", 2500,
       [](long n) { return Analyser(worst::AnalyserManyTranslators(n)); }},
      {"analyser: one huge token (bytes)", 2000000,
       [](long n) { return Analyser(worst::AnalyserOneHugeToken(n)); }},
      {"binary film list: chain of nested rows (rows)", 100000, BinaryChain},
      {"binary film list: many rows (rows)", 200000, BinaryManyRows},
      {"XML film list: rows alternating under duplicate IDs (rows)", 50000,
       [](long n) { return Xml(worst::XmlDuplicateIdsAlternating(n)); }},
      {"XML film list: chain of nested rows (rows)", 50000,
       [](long n) { return Xml(worst::XmlDeepTree(n)); }},
      {"XML film list: chain with IDs repeating at every depth (rows)", 50000,
       [](long n) { return Xml(worst::XmlDeepTreeDuplicateIds(n)); }},
      {"XML film list: one element, many attributes (attributes)", 100000,
       [](long n) { return Xml(worst::XmlManyAttributes(n)); }},
      {"XML film list: elements nested in a cell (levels)", 100000,
       [](long n) { return Xml(worst::XmlDeepElements(n)); }},
      {"XML film list: one huge text (bytes)", 4000000,
       [](long n) { return Xml(worst::XmlOneHugeText(n)); }},
  };
  return cases;
}

// CPU time of the process (user and system): a machine busy with other work
// stretches wall time, not this.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Seconds(const std::function<void()>& work) {
  const double start = CpuSeconds();
  work();
  return CpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
      scale = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--filter") == 0 && i + 1 < argc) {
      filter = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--scale F] [--filter SUBSTRING]\n", argv[0]);
      return 2;
    }
  }
  // Freed memory stays with the process, so that the fastest of the three
  // rounds measures the readers, not how fast the kernel hands out fresh
  // pages: which side of a case found memory already faulted in depended on
  // the cases before it (a many-rows load showed 4.4 alone and 17 after
  // the others).
  mallopt(M_TRIM_THRESHOLD, -1);
  mallopt(M_MMAP_MAX, 0);
  std::printf("%-62s %9s %10s %10s %6s  goal\n", "case (unit of n)", "n", "t(n) ms", "t(4n) ms",
              "ratio");
  bool all_within = true;
  for (const Case& c : Cases()) {
    if (!filter.empty() && std::string(c.name).find(filter) == std::string::npos) continue;
    const long n = std::max(1L, static_cast<long>(static_cast<double>(c.n) * scale));
    const auto small = c.prepare(n);
    const auto large = c.prepare(4 * n);
    double t_small = 1e9, t_large = 1e9;
    for (int round = 0; round < 3; ++round) {
      t_small = std::min(t_small, Seconds(small));
      t_large = std::min(t_large, Seconds(large));
    }
    const double ratio = t_large / t_small;
    const bool within = ratio <= 5.0;
    all_within = all_within && within;
    std::printf("%-62s %9ld %10.1f %10.1f %6.1f  <= 5 %s\n", c.name, n, t_small * 1e3,
                t_large * 1e3, ratio, within ? "" : "OVER");
    std::fflush(stdout);
  }
  return all_within ? 0 : 1;
}
