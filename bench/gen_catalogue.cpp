// Generates a synthetic catalogue with matching dictionaries, for benchmarks
// and whole-process measurements:
//
//   gen_catalogue --records N [--translators N] [--companies N] [--seed S] [--discs N]
//                 [--description-bytes N] [--shape short|review] --out DIR
//
// DIR (made when missing) receives list-all.xml (CP1251, CR LF), langs.txt, Transl.txt,
// manuf.txt and options.ini, i.e. everything the converter reads from its
// folder. Titles come in runs of up to --discs records (multi-disc releases,
// default 4; 1 for none), some records are music, and descriptions of
// realistic length name audio tracks, translators and companies drawn from
// the dictionaries; --description-bytes lengthens every description to that
// many bytes with plot text. --shape review gives review-length descriptions
// (about 435 bytes of prose naming actors, languages and companies, a
// translator and a company in every record); the default, short, is the
// shape the benchmark has always measured.
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/synthetic.h"

namespace {

struct Options {
  long records = 100000;
  int translators = 200;
  int companies = 200;
  unsigned seed = 1;
  int max_discs = 4;
  long description_bytes = 0;
  synthetic::Shape shape = synthetic::Shape::kShort;
  std::string out;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: gen_catalogue --records N [--translators N] [--companies N] "
               "[--seed S] [--discs N] [--description-bytes N] [--shape short|review] --out DIR\n");
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    const char* v = argv[++i];
    if (a == "--records") o.records = std::atol(v);
    else if (a == "--translators") o.translators = std::atoi(v);
    else if (a == "--companies") o.companies = std::atoi(v);
    else if (a == "--seed") o.seed = static_cast<unsigned>(std::atoi(v));
    else if (a == "--discs") o.max_discs = std::atoi(v);
    else if (a == "--description-bytes") o.description_bytes = std::atol(v);
    else if (a == "--shape" && std::strcmp(v, "short") == 0) o.shape = synthetic::Shape::kShort;
    else if (a == "--shape" && std::strcmp(v, "review") == 0) o.shape = synthetic::Shape::kReview;
    else if (a == "--out") o.out = v;
    else Usage();
  }
  if (o.out.empty() || o.records < 0 || o.translators < 1 || o.companies < 1 ||
      o.max_discs < 1 || o.description_bytes < 0) Usage();
  return o;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "gen_catalogue: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace synthetic;
  const Options o = Parse(argc, argv);
  Gen g(o.seed);
  const auto translators = Surnames(g, o.translators);
  const auto companies = Companies(g, o.companies);
  const auto langs = Languages();

  std::error_code made;
  std::filesystem::create_directories(o.out, made);
  if (made) {
    std::fprintf(stderr, "gen_catalogue: cannot make %s: %s\n", o.out.c_str(),
                 made.message().c_str());
    return 1;
  }
  WriteFile(o.out + "/langs.txt", LanguageFile(langs));
  WriteFile(o.out + "/Transl.txt", NameFile(translators));
  WriteFile(o.out + "/manuf.txt", NameFile(companies));
  WriteFile(o.out + "/options.ini",
            "[Files]\r\ninput=list-all.xml\r\nLanguages=langs.txt\r\n"
            "Translators=Transl.txt\r\nManufactures=manuf.txt\r\n");

  std::ofstream out(o.out + "/list-all.xml", std::ios::binary | std::ios::trunc);
  Catalogue(g, o.records, o.max_discs, langs, translators, companies, [&](std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }, static_cast<size_t>(o.description_bytes), o.shape);
  if (!out) {
    std::fprintf(stderr, "gen_catalogue: cannot write %s/list-all.xml: %s\n", o.out.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
