// Save and load of generated film lists in both file formats.
//
//   filmfile_bench [--benchmark_filter=...] [--rows=N]     Google Benchmark (default 1000000 rows)
//   filmfile_bench --op save-vlf|save-xvlf|load-vlf|load-xvlf --rows N --dir DIR
//
// The --op form does one operation per process, for whole-process time and
// peak memory:  /usr/bin/time -v build/bin/filmfile_bench --op load-xvlf --rows 1000000 --dir /tmp/f
// (save-* writes DIR/bench.vlf or DIR/bench.xvlf; load-* reads it), next to
// xmllint --noout DIR/bench.xvlf and cat DIR/bench.* > /dev/null.
//
// Rows look like the converter's: ten filled cells with Cyrillic text, a
// description of a few hundred characters with line breaks and markup
// characters, and every fourth title followed by one or two child discs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "filmfiles/film_format.h"
#include "tools/film_source.h"
#include "platform/codepage.h"

namespace {

long g_rows = 1000000;

std::unique_ptr<TVTLists> Generate(long rows) {
  std::mt19937 rng(1);
  auto lists = std::make_unique<TVTLists>();
  lists->Autor = cp::Text("Генератор");
  TVTList& list = *lists->AddList(0, cp::Text("Сигнатуры"));
  const char* names[] = {"Название", "Ориг. название", "Тип", "Сигнатура", "Описание",
                         "Диск", "Звук", "Видео", "Переводчики", "Компании"};
  for (int c = 0; c < 10; ++c) list.Columns(c).Name = cp::Text(names[c]);
  const std::string words[] = {cp::Text("фильм"), cp::Text("русский"), "DVD-5", "AC3 5.1",
                               cp::Text("дубляж"), "[16:9]", "&", "<b>", cp::Text("студия")};
  TvtRow* head = nullptr;
  int32_t id = 0;
  for (long i = 0; i < rows; ++i) {
    auto row = std::make_unique<TvtRow>();
    row->ID = id++;
    row->Cells[0] = cp::Text("Фильм номер ") + std::to_string(i / 3);
    row->Cells[1] = "Original title " + std::to_string(i / 3);
    row->Cells[2] = rng() % 5 == 0 ? "Music" : "Film";
    row->Cells[3] = "VD-" + std::to_string(i);
    std::string description;
    for (int w = 0; w < 40; ++w) description += words[rng() % 9] + (w % 13 == 12 ? "\r\n" : " ");
    row->Cells[4] = description;
    row->Cells[5] = rng() % 2 ? "DVD-5" : "DVD-9";
    row->Cells[6] = cp::Text("Русский AC3 5.1; Английский AC3 2.0");
    row->Cells[7] = "[16:9]";
    row->Cells[8] = cp::Text("Гаврилов");
    row->Cells[9] = cp::Text("Союз Видео");
    row->Cells[18] = "00FFFFFF";
    if (head != nullptr && rng() % 3 != 0) {
      head->AddChild(std::move(row));
    } else {
      head = list.AddRow(std::move(row));
    }
  }
  return lists;
}

using filmfiles::FileFormat;

FileFormat Format(bool xml) { return xml ? FileFormat::kXml : FileFormat::kBinary; }

std::string Path(const std::string& dir, bool xml) {
  return dir + "/bench" + std::string(filmfiles::Extension(Format(xml)));
}

std::unique_ptr<TFilmListSerialiazer> Serializer(bool xml) {
  return filmfiles::MakeSerializer(Format(xml));
}

std::string BenchDir() {
  const auto dir = std::filesystem::temp_directory_path() / "filmfile_bench";
  std::filesystem::create_directories(dir);
  return dir.string();
}

void BM_Save(benchmark::State& state, bool xml) {
  const auto lists = Generate(g_rows);
  const std::string path = Path(BenchDir(), xml);
  for (auto _ : state) Serializer(xml)->Save(path, *lists);
  state.counters["rows"] = static_cast<double>(g_rows);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_Load(benchmark::State& state, bool xml) {
  const std::string path = Path(BenchDir(), xml);
  Serializer(xml)->Save(path, *Generate(g_rows));
  for (auto _ : state) {
    auto lists = vlftool::OpenFilmList(path, vlftool::Need::kModel).TakeModel();
    benchmark::DoNotOptimize(lists.get());
  }
  state.counters["rows"] = static_cast<double>(g_rows);
}

BENCHMARK_CAPTURE(BM_Save, vlf, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Save, xvlf, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Load, vlf, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Load, xvlf, true)->Unit(benchmark::kMillisecond)->Iterations(1);

// One operation in a process of its own. Loading keeps the film list until
// the end so that the peak includes it.
int RunOp(const std::string& op, const std::string& dir) {
  const bool xml = op.find("xvlf") != std::string::npos;
  if (op.rfind("save-", 0) == 0) {
    const auto lists = Generate(g_rows);
    Serializer(xml)->Save(Path(dir, xml), *lists);
    return 0;
  }
  if (op.rfind("load-", 0) == 0) {
    const auto lists = vlftool::OpenFilmList(Path(dir, xml), vlftool::Need::kModel).TakeModel();
    std::printf("%d lists, %d top-level rows\n", lists->ListCount(),
                lists->ListCount() > 0 ? lists->GetList(0)->RowCount() : 0);
    return 0;
  }
  std::fprintf(stderr, "unknown --op %s\n", op.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string op, dir = ".";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--op" && i + 1 < argc) {
      op = argv[++i];
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--rows" && i + 1 < argc) {
      g_rows = std::atol(argv[++i]);
    } else if (a.rfind("--rows=", 0) == 0) {
      g_rows = std::atol(a.c_str() + 7);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (!op.empty()) return RunOp(op, dir);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
