// veltrane-bench export run as a user runs it, on photographs made with
// ImageMagick: what it prints, what it writes into the folder, how it refuses,
// and an interrupted run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Runs the export command through a shell and checks its output, its exit code and the files it
// leaves. The fixture makes two photographs and an empty folder; its run method quotes the
// arguments, and runShell collects standard output, which parseOutput splits into progress values
// and documents. The tests compare those with folderContents, a snapshot of names and bytes. The
// interruption test builds its own shell command instead, because it has to signal the tool while
// it runs.
struct ExportRun {
    int exitCode = -1;
    std::vector<Json> progress;
    std::vector<Json> documents; // one per run of the job
    std::string errors;
};

// Splits the tool's output into its one-line progress values and its pretty documents.
ExportRun parseOutput(const std::string& output)
{
    // The exit code stays -1 here, since the text alone does not tell it; runShell fills it in
    // afterwards.
    ExportRun run;
    std::string document;
    for (std::size_t start = 0; start < output.size();) {
        // The last line may lack a newline. Then end is npos, substr takes the rest of the text,
        // and start moves to the size, which ends the loop.
        const std::size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        // A progress value opens with a brace and a quote on one line, while a pretty document
        // opens with a brace alone. Progress is looked for only between documents, when nothing
        // has been collected.
        if (document.empty() && line.starts_with("{\""))
            run.progress.push_back(json::parse(line));
        else if (!line.empty()) {
            document += line + "\n";
            // Closing braces of nested objects are indented, so a brace alone at the start of a
            // line ends the whole document.
            if (line == "}") {
                run.documents.push_back(json::parse(document));
                document.clear();
            }
        }
    }
    // Text left in document, such as a report cut off before its last brace, is dropped, so a test
    // sees it as a missing document and not as a parse error.
    return run;
}

// The shell command's standard output, split; standard error kept apart.
ExportRun runShell(const std::string& command, const fs::path& errorsFile)
{
    // The path stands between single quotes, so spaces in it are harmless but a single quote would
    // end it early.
    FILE* pipe = popen((command + " 2>'" + errorsFile.string() + "'").c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buffer[4096];
    // The pipe is read to its end before pclose, which waits for the command: a command blocked on
    // a full pipe would otherwise never finish.
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    const int status = pclose(pipe);
    ExportRun run = parseOutput(output);
    // An ending that is not a normal exit gives -1, which matches none of the exit codes the tests
    // expect.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.errors = fs::exists(errorsFile) ? readFile(errorsFile) : "";
    return run;
}

// Single quotes keep spaces and shell characters in an argument literal. An argument must not
// contain a single quote itself. VELTRANE_BENCH_TOOL has to be defined as a string literal, since
// it is joined to its neighbours at compile time.
std::string quoted(const std::vector<std::string>& arguments)
{
    std::string text = "'" VELTRANE_BENCH_TOOL "' export";
    for (const std::string& argument : arguments)
        text += " '" + argument + "'";
    return text;
}

// Maps each path relative to the folder to its bytes. A directory is entered with empty contents
// and hidden names are included, so a size check also notices a stray subfolder or staging file.
std::map<std::string, std::string> folderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        contents[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? readFile(entry.path()) : "";
    return contents;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's photographs or
// exports.
class BenchExportCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to exist before the tool runs, because the tool refuses a missing one
        // with exit code 2.
        fs::create_directory(folder);
        // Two photograph-like images of different sizes.
        ASSERT_TRUE(
            runTool("convert -seed 7 -size 320x240 plasma:fractal -blur 0x1 '" + (work / "dune.jpg").string() + "'"));
        // A PNG source shows that the convert workflow changes the type, as storm.png comes out as
        // storm.jpg. Being in colour, it also serves as the mask that must be refused.
        ASSERT_TRUE(
            runTool("convert -seed 9 -size 300x200 plasma:fractal -depth 8 '" + (work / "storm.png").string() + "'"));
    }

    // The errors file lies beside the exports folder and not in it, so it never counts as
    // something the tool wrote there.
    ExportRun run(std::vector<std::string> arguments) { return runShell(quoted(arguments), work / "errors.txt"); }

    TemporaryDirectory work;
    // Has to stay declared after work: members are initialised in order of declaration, and this
    // one is built from work.
    fs::path folder = work / "exports";
};

} // namespace

// Three runs use the same folder and sources, so the second and third start with the files of
// those before them.
TEST_F(BenchExportCommand, ExportsPrintsProgressThenTheReportAndNeverReplaces)
{
    const std::vector<std::string> arguments{"--folder",
                                             folder.string(),
                                             "--workflow",
                                             "convert",
                                             "--destination",
                                             "160x120",
                                             "--limit",
                                             "1",
                                             (work / "dune.jpg").string(),
                                             (work / "storm.png").string()};
    const ExportRun first = run(arguments);
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    // Two sources and one destination make two outputs, each with one progress value. The check is
    // fatal because the values are indexed next.
    ASSERT_EQ(first.progress.size(), 2u);
    // One worker: the outputs finish in the order they were planned.
    EXPECT_EQ(first.progress[0], Json::parse(R"({"outputID": "s1::160x120", "state": "exported", "completed": 1,
        "total": 2})"));
    EXPECT_EQ(first.progress[1].at("outputID"), "s2::160x120");
    ASSERT_EQ(first.documents.size(), 1u);
    const Json& document = first.documents[0];
    EXPECT_EQ(document.at("kind"), "veltrane.export-report");
    const Json& report = document.at("payload");
    EXPECT_EQ(report.at("totals").at("exported"), 2);
    EXPECT_EQ(report.at("maxConcurrency"), 1);
    EXPECT_EQ(report.at("automaticConcurrency"), false);
    EXPECT_TRUE(report.at("memory").at("capacityBytes").get<std::int64_t>() > 0);
    EXPECT_EQ(report.at("configuration").at("destinations").size(), 1u);
    // The total has to equal the sum over the entries. Since at() throws on a missing key, every
    // entry must also carry a publication with its byte count.
    std::int64_t published = 0;
    for (const Json& entry : report.at("entries"))
        published += entry.at("result").at("publication").at("byteCount").get<std::int64_t>();
    EXPECT_EQ(report.at("totals").at("exportedBytes"), published);
    const auto written = folderContents(folder);
    // Exactly two names means that no staging file stayed behind either.
    EXPECT_EQ(written.size(), 2u);
    EXPECT_TRUE(written.count("dune.jpg") && written.count("storm.jpg"));

    // A second run writes new names beside the first run's files, which stay as they were;
    // an hour-old staging file is swept, a fresh one is left alone.
    const fs::path stale = folder / ".veltrane-staging-0F3C2A10-7B4D-4E8F-9A61-2C5D8E7F1B03.jpg";
    const fs::path fresh = folder / ".veltrane-staging-1F3C2A10-7B4D-4E8F-9A61-2C5D8E7F1B03.jpg";
    writeFile(stale, "left over");
    writeFile(fresh, "another export's");
    // The first element is the access time, which UTIME_OMIT leaves alone; the second sets the
    // modification time 3700 seconds back, 100 seconds past the hour.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3700, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
    const ExportRun second = run(arguments);
    ASSERT_EQ(second.exitCode, 0) << second.errors;
    // One and not two: the fresh staging file may belong to an export still running, so it must be
    // neither removed nor counted.
    EXPECT_EQ(second.documents.at(0).at("payload").at("staleStagingFilesRemoved"), 1);
    // The snapshot taken after the first run is compared byte for byte, so an overwrite would show
    // even if the name stayed the same.
    auto after = folderContents(folder);
    EXPECT_EQ(after.at("dune.jpg"), written.at("dune.jpg"));
    EXPECT_EQ(after.at("storm.jpg"), written.at("storm.jpg"));
    EXPECT_TRUE(after.count("dune-2.jpg") && after.count("storm-2.jpg"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));

    // With --retry-failed and nothing failed, the retry runs nothing and reports again.
    std::vector<std::string> retrying = arguments;
    // Inserted at the front, so the option stands before the sources at the end of the list.
    retrying.insert(retrying.begin(), "--retry-failed");
    const ExportRun retried = run(retrying);
    EXPECT_EQ(retried.exitCode, 0) << retried.errors;
    // Both values come from the first pass; a retry that exported something again would add more.
    EXPECT_EQ(retried.progress.size(), 2u);
    ASSERT_EQ(retried.documents.size(), 2u);
    // A concurrency of 0 shows that the second pass started no export, while its totals still
    // carry the results of the first.
    EXPECT_EQ(retried.documents[1].at("payload").at("observedConcurrency"), 0);
    EXPECT_EQ(retried.documents[1].at("payload").at("totals"), retried.documents[0].at("payload").at("totals"));
}

// Each row is one refused command. Exit code 2 goes with arguments, folders or masks the tool
// cannot use, and 1 with a valid command whose plan has nothing to export.
TEST_F(BenchExportCommand, RefusalsWriteNothing)
{
    writeFile(work / "notes.txt", "not an image");
    const std::string dune = (work / "dune.jpg").string();
    const std::string storm = (work / "storm.png").string();
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        // Only a fragment is compared, so a row need not repeat the paths or names that the full
        // message may contain.
        const char* error; // a part of standard error
    };
    const std::vector<Row> rows{
        {"no folder", {dune}, 2, "--folder is needed."},
        {"folder missing", {"--folder", (work / "nowhere").string(), dune}, 2, "is not a folder."},
        {"unknown workflow", {"--folder", folder.string(), "--workflow", "print", dune}, 2, "Unknown workflow print."},
        {"limit not a number", {"--folder", folder.string(), "--limit", "two", dune}, 2, "--limit needs a whole"},
        {"unknown destination",
         {"--folder", folder.string(), "--destination", "billboard", dune},
         2,
         "Unknown destination billboard"},
        {"no source", {"--folder", folder.string()}, 2, "At least one source is needed."},
        {"unknown format", {"--folder", folder.string(), "--format", "gif", dune}, 2, "--format takes png, jpeg or webp."},
        {"cut-out without a mask", {"--folder", folder.string(), "--cut-out", dune, dune}, 2, "takes SOURCE=MASK."},
        {"cut-out of no source",
         {"--folder", folder.string(), "--cut-out", storm + "=" + storm, dune},
         2,
         "which is not a source."},
        {"colour mask", {"--folder", folder.string(), "--cut-out", dune + "=" + storm, dune}, 2, "is not a grey 8-bit"},
        // Planned, but nothing to export: the plan's own reason.
        {"no destination",
         {"--folder", folder.string(), "--workflow", "social", dune},
         1,
         "No destination is configured."},
    };
    // The rows share one folder, so a row that wrote something would make the emptiness check fail
    // for the rows after it too.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ExportRun refused = run(row.arguments);
        EXPECT_EQ(refused.exitCode, row.exitCode);
        EXPECT_NE(refused.errors.find(row.error), std::string::npos) << refused.errors;
        // Refusals go to standard error alone: standard output must hold neither progress nor a
        // report, whichever exit code is used.
        EXPECT_TRUE(refused.progress.empty());
        EXPECT_TRUE(refused.documents.empty());
        EXPECT_TRUE(folderContents(folder).empty());
    }
}

// As the window lists a source it cannot read: left out of the plan with its
// reason, and the others exported.
TEST_F(BenchExportCommand, ASourceThatCannotBeReadIsExcludedAndTheOthersExported)
{
    writeFile(work / "notes.txt", "not an image");
    // The local variable hides the fixture's method of the same name even within its own
    // initialiser, hence this->run.
    const ExportRun run = this->run({"--folder", folder.string(), "--workflow", "convert", "--destination", "160x120",
                                     (work / "dune.jpg").string(), (work / "notes.txt").string()});
    EXPECT_EQ(run.exitCode, 0);
    // The reason is printed to standard error as the file's name followed by JSON, yet the exit
    // code stays 0 because the other source was exported.
    EXPECT_NE(run.errors.find("notes.txt: {\"category\""), std::string::npos) << run.errors;
    ASSERT_EQ(run.documents.size(), 1u);
    const Json& payload = run.documents[0].at("payload");
    // Sources are numbered in the order given: dune.jpg is s1 and notes.txt is s2, the number
    // under which it is excluded.
    EXPECT_EQ(payload.at("excluded"),
              json::parse(R"([{"reason":"Source is not a recognised image.","sourceID":"s2"}])"));
    EXPECT_EQ(payload.at("totals").at("exported"), 1);
    EXPECT_EQ(folderContents(folder).size(), 1u);
    EXPECT_TRUE(folderContents(folder).contains("dune.jpg"));
}

TEST_F(BenchExportCommand, AnInterruptedRunReportsAndLeavesNoStagingFile)
{
    // With a limit of 1 the outputs are made one after another, so most of the six are still
    // waiting when the signal arrives.
    std::vector<std::string> arguments{"--folder", folder.string(), "--limit", "1"};
    const fs::path first = work / "photo0.jpg";
    // Larger than the fixture's photographs, so each export takes longer and leaves time for the
    // signal.
    ASSERT_TRUE(runTool("convert -seed 3 -size 1200x900 plasma:fractal -blur 0x2 '" + first.string() + "'"));
    // The first photograph is the original of the five copies. It is skipped when copying, as
    // copy_file reports an error when source and target are the same file.
    for (int i = 0; i < 6; ++i) {
        const fs::path photo = work / ("photo" + std::to_string(i) + ".jpg");
        if (i > 0)
            fs::copy_file(first, photo);
        arguments.push_back(photo.string());
    }
    // SIGINT as soon as the tool takes it, before the sources are read, and
    // once the first output is reported: each run ends with its report.
    struct Moment {
        const char* name;
        std::string waitFor; // shell, with $tool the tool's process
        // A lower bound, because exporting goes on between the moment waited for and the arrival
        // of the signal.
        int fewestCancelled;
    };
    const fs::path output = work / "output.txt";
    // The first loop waits until the tool's mask of blocked signals has the bit of value 2, which
    // is SIGINT; a signal sent sooner could be lost or end the tool without a report. If the
    // status cannot be read, echo 2 ends the loop. The second loop polls the output every 20 ms
    // and gives up if the tool has gone. Its bound of 4 out of 6 allows for the reported output
    // and one more finishing before the signal lands.
    const Moment moments[] = {
        {"before the sources are read",
         "until [ $(( 0x$(awk '/^SigBlk/ {print $2}' /proc/$tool/status 2>/dev/null || echo 2) & 2 )) -ne 0 ]; do "
         "sleep 0.001; done; ",
         6},
        {"after the first output",
         "while ! grep -q completed '" + output.string() + "' 2>/dev/null; do "
         "kill -0 $tool 2>/dev/null || break; sleep 0.02; done; ",
         4},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        // Starts each moment with an empty folder, so files from the moment before cannot affect
        // the names chosen or the check for staging files.
        fs::remove_all(folder);
        fs::create_directory(folder);
        // The tool runs in the background so that the same shell can watch and signal it by its
        // process number. Its output goes to a file because the second loop has to search it
        // during the run, and wait holds the shell until the tool has finished its report.
        const std::string command = quoted(arguments) + " >'" + output.string() + "' & tool=$!; " + moment.waitFor +
                                    "kill -INT $tool; wait $tool; echo $?";
        const ExportRun shell = runShell(command, work / "errors.txt");
        // The pipe carries only what the shell itself prints, so the tool's report is parsed from
        // the file.
        const ExportRun interrupted = parseOutput(readFile(output));
        ASSERT_EQ(shell.exitCode, 0);
        ASSERT_EQ(interrupted.documents.size(), 1u);
        const Json& totals = interrupted.documents[0].at("payload").at("totals");
        EXPECT_GE(totals.at("cancelled").get<int>(), moment.fewestCancelled);
        // Cancelled outputs still count as planned but not as failed, so an interruption can be
        // told from an export that went wrong.
        EXPECT_EQ(totals.at("planned"), 6);
        EXPECT_EQ(totals.at("failed"), 0);
        for (const auto& [name, bytes] : folderContents(folder))
            EXPECT_FALSE(name.starts_with(".veltrane-staging-")) << name;
    }
}

// Nothing fails, so the retry has no work, but it must still print its own report and summary with
// the same figures.
TEST_F(BenchExportCommand, SummaryFollowsEachReport)
{
    const ExportRun summarised = run({"--folder", folder.string(), "--workflow", "convert", "--destination", "160x120",
                                      "--summary", "--retry-failed", (work / "dune.jpg").string(),
                                      (work / "storm.png").string()});
    ASSERT_EQ(summarised.exitCode, 0) << summarised.errors;
    // Report, summary; then the retry's report and summary.
    ASSERT_EQ(summarised.documents.size(), 4u);
    // Indexes 0 and 2 are the reports; the document after each, at 1 and 3, is its summary.
    for (std::size_t index : {0u, 2u}) {
        EXPECT_EQ(summarised.documents[index].at("kind"), "veltrane.export-report");
        const std::int64_t bytes =
            summarised.documents[index].at("payload").at("totals").at("exportedBytes").get<std::int64_t>();
        const Json& summary = summarised.documents[index + 1].at("summary");
        EXPECT_EQ(summary.at("sentence"), "2 output(s) exported and verified.");
        // The sources' bytes before what was written, and the difference after.
        ASSERT_EQ(summary.at("rows").size(), 6u);
        EXPECT_EQ(summary.at("rows")[0], Json::parse(R"(["Exported", "2"])"));
        EXPECT_EQ(summary.at("rows")[1], Json::parse(R"(["Failed", "0"])"));
        EXPECT_EQ(summary.at("rows")[2], Json::parse(R"(["Blocked or skipped", "0"])"));
        EXPECT_EQ(summary.at("rows")[3].at(0), "Sources");
        EXPECT_EQ(summary.at("rows")[4].at(0), "Written");
        EXPECT_GT(bytes, 0);
        EXPECT_TRUE(summary.at("rows")[4].at(1).get<std::string>().ends_with("KB"));
        // Whether the outputs are smaller than the sources depends on how the images compress, so
        // either label is accepted.
        const std::string difference = summary.at("rows")[5].at(0);
        EXPECT_TRUE(difference == "Saved" || difference == "Larger by") << difference;
        EXPECT_EQ(summary.at("failures"), Json::array());
    }
}
