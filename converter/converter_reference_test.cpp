// The converter writes the film list while it reads the input list. The
// reference is the film list built whole in memory by the same record loop
// (TVTLists, ReadRecords into a list) and saved by the format's Save: the
// streamed file must be the same bytes, in both formats, for the sample, for
// generated catalogues (with and without multi-disc groups, smaller and
// larger than the write buffer) and for every input of the fuzz corpus.
#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/langs.h"
#include "converter/converter.h"
#include "converter/input_list.h"
#include "filmfiles/film_format.h"
#include "platform/errors.h"
#include "platform/line_reader.h"
#include "tests/synthetic.h"
#include "tests/testutil.h"

using filmfiles::FileFormat;
using testutil::ReadFile;
using testutil::WriteFile;

namespace converter_reference_test {
namespace {

struct Inputs {
  std::string name;
  std::string catalogue;
  std::string languages, translators, companies;
};

constexpr FileFormat kFormats[] = {FileFormat::kBinary, FileFormat::kXml};

const char* FormatName(FileFormat format) { return format == FileFormat::kXml ? "xvlf" : "vlf"; }

// What a conversion gives: the file's bytes, or the message of its failure.
struct Outcome {
  std::string bytes;
  std::string error;
};

// The film list built whole in memory, then saved.
Outcome ModelOutcome(const Inputs& in, FileFormat format, const std::string& path) {
  const auto langs = TLangs::FromTexts(in.languages, in.translators, in.companies);
  TVTLists lists;
  lists.Autor = converter::AuthorText();
  TVTList& list = *lists.AddList(0, converter::ListName());
  converter::InputListReader reader(LineReader::FromText(in.catalogue));
  if (!reader.FindFirstRecord()) return {};
  converter::NameColumns(list);
  reader.ReadRecords(list, langs.get(), {});
  try {
    filmfiles::MakeSerializer(format)->Save(path, lists);
  } catch (const VeskError& e) {
    return {"", e.what()};
  }
  return {ReadFile(path), ""};
}

// Each record written as it is read, through the converter's loop.
Outcome StreamedOutcome(const Inputs& in, FileFormat format, const std::string& path) {
  const auto langs = TLangs::FromTexts(in.languages, in.translators, in.companies);
  TVTLists head;
  TVTList& list = *head.AddList(0, converter::ListName());
  converter::NameColumns(list);
  converter::InputListReader reader(LineReader::FromText(in.catalogue));
  if (!reader.FindFirstRecord()) return {};
  try {
    auto writer =
        filmfiles::OpenFilmListWriter(format, path, converter::AuthorText(), 1, true);
    writer->BeginList(list);
    converter::WriteRecords(reader, langs.get(), *writer, {});
    writer->EndList();
    writer->Commit();
  } catch (const VeskError& e) {
    return {"", e.what()};
  }
  return {ReadFile(path), ""};
}

// A message with the folder of its file left out.
std::string WithoutFolder(std::string message, const std::string& folder) {
  const size_t at = message.find(folder);
  return at == std::string::npos ? message : message.erase(at, folder.size());
}

Inputs Sample() {
  const std::string dir = testutil::SourceDir() + "/samples/";
  return {"sample", ReadFile(dir + "list-all.xml"), ReadFile(dir + "langs.txt"),
          ReadFile(dir + "Transl.txt"), ReadFile(dir + "manuf.txt")};
}

Inputs Generated(unsigned seed, long records, int max_discs, int names) {
  synthetic::Gen g(seed);
  const auto translators = synthetic::Surnames(g, names);
  const auto companies = synthetic::Companies(g, names);
  const auto langs = synthetic::Languages();
  Inputs in{"seed " + std::to_string(seed) + ", " + std::to_string(records) + " records, discs " +
                std::to_string(max_discs),
            "", synthetic::LanguageFile(langs), synthetic::NameFile(translators),
            synthetic::NameFile(companies)};
  synthetic::Catalogue(g, records, max_discs, langs, translators, companies,
                       [&](std::string_view text) { in.catalogue.append(text); });
  return in;
}

std::vector<Inputs> Catalogues() {
  std::vector<Inputs> out{Sample()};
  // One record; a few; groups or none; more than the 1 MiB write buffer, so
  // that the row count is patched in the file rather than in the buffer.
  out.push_back(Generated(1, 1, 4, 20));
  out.push_back(Generated(2, 23, 4, 20));
  out.push_back(Generated(3, 2000, 1, 200));
  out.push_back(Generated(4, 2000, 4, 200));
  out.push_back(Generated(5, 6000, 6, 2000));
  return out;
}

TEST(StreamingReference, CataloguesGiveTheBytesOfTheSavedFilmList) {
  testutil::ScratchDir dir;
  for (const Inputs& in : Catalogues()) {
    for (const FileFormat format : kFormats) {
      SCOPED_TRACE(in.name + " " + FormatName(format));
      const Outcome model = ModelOutcome(in, format, dir / "model");
      const Outcome streamed = StreamedOutcome(in, format, dir / "streamed");
      ASSERT_EQ(model.error, "");
      ASSERT_FALSE(model.bytes.empty());
      EXPECT_TRUE(streamed.bytes == model.bytes) << "streamed " << streamed.bytes.size()
                                                 << " bytes, saved " << model.bytes.size();
    }
  }
}

// The fuzz corpus holds odd inputs: cut records, control bytes (which the
// XML file refuses, with the same message), lines of markers alone, long
// lines. Every input gives the same file or the same failure.
TEST(StreamingReference, FuzzCorpusGivesTheSameFilesAndFailures) {
  const std::string corpus = testutil::SourceDir() + "/fuzz/corpus/input_list/";
  const auto names = testutil::ListDir(corpus);
  ASSERT_GT(names.size(), 100u);
  const Inputs sample = Sample();
  // The same file name in two folders: a failure names it.
  testutil::ScratchDir model_dir, streamed_dir;
  size_t written = 0, refused = 0;
  for (const std::string& name : names) {
    Inputs in = sample;
    in.name = name;
    in.catalogue = ReadFile(corpus + name);
    for (const FileFormat format : kFormats) {
      SCOPED_TRACE(name + " " + FormatName(format));
      const Outcome model = ModelOutcome(in, format, model_dir / "out");
      const Outcome streamed = StreamedOutcome(in, format, streamed_dir / "out");
      EXPECT_EQ(WithoutFolder(streamed.error, streamed_dir.Path()),
                WithoutFolder(model.error, model_dir.Path()));
      EXPECT_TRUE(streamed.bytes == model.bytes);
      written += !model.bytes.empty();
      refused += !model.error.empty();
    }
  }
  // The corpus reaches both outcomes.
  EXPECT_GT(written, 100u);
  EXPECT_GT(refused, 0u);
}

// The program itself, to a file and to standard output (held until complete,
// since a binary file's row count is filled in at the end), equals the
// saved film list.
TEST(StreamingReference, TheProgramWritesTheSavedFilmListToFilesAndStandardOutput) {
  testutil::ScratchDir dir;
  const std::string program = testutil::BinDir() + "/veskxml2vlf";
  for (const Inputs& in : {Sample(), Generated(6, 3000, 4, 2000)}) {
    WriteFile(dir / "langs.txt", in.languages);
    WriteFile(dir / "Transl.txt", in.translators);
    WriteFile(dir / "manuf.txt", in.companies);
    WriteFile(dir / "options.ini", "[Files]\r\n");
    WriteFile(dir / "list-all.xml", in.catalogue);
    for (const FileFormat format : kFormats) {
      SCOPED_TRACE(in.name + " " + FormatName(format));
      const Outcome model = ModelOutcome(in, format, dir / "model");
      ASSERT_EQ(model.error, "");
      for (const std::string output : {"out.film", "-"}) {
        const auto run = testutil::Run(program,
                                       {"-q", "--options", dir / "options.ini", "-t",
                                        FormatName(format), "-o", output, "list-all.xml"},
                                       dir.Path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string bytes = output == "-" ? run.out : ReadFile(dir / output);
        EXPECT_TRUE(bytes == model.bytes) << output << ": " << bytes.size() << " bytes, saved "
                                          << model.bytes.size();
      }
    }
  }
}

}  // namespace
}  // namespace converter_reference_test
