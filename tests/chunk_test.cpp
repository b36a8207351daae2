// -chunk I/N: the pieces' result files and reports, put together in order, are the
// whole run's, byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "piece.hpp"
#include "tesmar/run.hpp"
#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

TEST(SamplePiece, PiecesCoverTheSamplesInOrder) {
    for (std::int64_t S : {0, 1, 5, 20, 1000003}) {
        for (std::int64_t N : {1, 2, 3, 7, 25}) {
            std::int64_t next = 0;
            for (std::int64_t I = 1; I <= N; ++I) {
                const Piece p = samplePiece(S, I, N);
                EXPECT_EQ(p.first, next) << S << " " << I << "/" << N;
                EXPECT_EQ(p.first, (I - 1) * S / N);
                EXPECT_GE(p.count, 0);
                next = p.first + p.count;
            }
            EXPECT_EQ(next, S);
        }
    }
}

// Six populations, one per component; 20 samples, blank lines among them, a header,
// and samples whose coarse searches find no local minimum (every component 5: at
// step 0.25 every mixture scores the same). Those stand first in pieces (6, 7, 11,
// 12, 14), where the head of the result line shows the statistics carried in from
// the sample before, and last (2, 5, 13), so that some carried statistics come from
// such a sample's fine search.
struct Tables {
    std::string reference, samples;
};

Tables tables() {
    Tables t;
    for (int i = 0; i < 6; ++i) {
        t.reference += "P" + std::to_string(i);
        for (int c = 0; c < 6; ++c) t.reference += c == i ? "\t1" : "\t0";
        t.reference += "\n";
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    t.samples = "id\tc0\tc1\tc2\tc3\tc4\tc5\n";
    for (int s = 1; s <= 20; ++s) {
        if (s % 7 == 0) t.samples += "\n";
        t.samples += "S" + std::to_string(s);
        const bool far = s == 2 || s == 5 || s == 6 || s == 7 || s == 11 || s == 12 || s == 13 || s == 14;
        for (int c = 0; c < 6; ++c) t.samples += "\t" + (far ? std::string("5") : std::to_string(share(rng)));
        t.samples += s % 4 == 0 ? "\r\n" : "\n";
    }
    return t;
}

// Every -choosebest and piece count runs the tool 148 times; builds that turn the long
// checks off (TESMAR_LONG_TESTS=OFF: the portable and sanitizer builds of CI) take one
// -choosebest and the piece counts that start pieces at the samples without a minimum.
#ifdef TESMAR_SHORT_TESTS
const std::vector<const char*> kChoosebests = {"0"};
const std::vector<int> kPieceCounts = {3, 7};
#else
const std::vector<const char*> kChoosebests = {"0", "1", "2", "3"};
const std::vector<int> kPieceCounts = {1, 2, 3, 7, 23};
#endif

TEST(Chunk, PiecesPutTogetherAreTheWholeRun) {
    ScratchDir dir;
    const Tables t = tables();
    dir.write("ref.txt", t.reference);
    dir.write("s.txt", t.samples);
    for (const char* choosebest : kChoosebests) {
        const std::vector<std::string> base = {"-file", "s.txt", "-ref", "ref.txt",     "-refpops", "6",    "-header",
                                               "yes",   "-step", "0.25", "-choosebest", choosebest, "-top", "2"};
        auto run = [&](std::vector<std::string> more) {
            std::vector<std::string> args = base;
            args.insert(args.end(), more.begin(), more.end());
            const ToolRun r = runTool(args, dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
        };
        run({"-out", "whole.out", "-report", "whole.tsv"});
        const std::string whole = dir.read("whole.out"), wholeReport = dir.read("whole.tsv");
        ASSERT_NE(whole.find("S3  fractP1: "), std::string::npos);
        for (const int N : kPieceCounts) {
            std::string joined, joinedReport;
            for (int I = 1; I <= N; ++I) {
                const std::string piece = std::to_string(I) + "/" + std::to_string(N);
                run({"-chunk", piece, "-out", "piece.out", "-report", "piece.tsv"});
                joined += dir.read("piece.out");
                joinedReport += dir.read("piece.tsv");
            }
            EXPECT_EQ(joined, whole) << "choosebest " << choosebest << ", " << N << " pieces";
            EXPECT_EQ(joinedReport, wholeReport) << "choosebest " << choosebest << ", " << N << " pieces";
        }
    }
}

// A piece's notes count the piece's own lines; every piece names the same fingerprint
// of the sample file, and a changed file another one.
TEST(Chunk, NotesCountThePiecesOwnLinesAndTheFingerprintNamesTheFile) {
    ScratchDir dir;
    dir.write("ref.txt", "A\t1\t0\t0\nB\t0\t1\t0\nC\t0\t0\t1\n");
    // Samples 1 to 3 have short lines and a value that is not a number; 4 to 6 are clean.
    dir.write("s.txt", "s1\t1\ns2\t0.5\tNA\ns3\t0\t1\ns4\t0.2\t0.3\t0.5\ns5\t0.1\t0.1\t0.8\ns6\t0.6\t0.2\t0.2\n");
    const auto piece = [&](const char* which) {
        return runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3", "-chunk", which, "-out", "p.out"},
                       dir.path());
    };
    const ToolRun first = piece("1/2"), second = piece("2/2");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(first.err.find("line 1 has 1 value(s) for 3 components"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("were not numbers"), std::string::npos) << first.err;
    EXPECT_EQ(second.err.find("components; the missing ones"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("were not numbers"), std::string::npos) << second.err;
    const auto fingerprint = [](const std::string& err) {
        const std::size_t at = err.find("(fingerprint: ");
        return at == std::string::npos ? std::string() : err.substr(at, err.find(')', at) - at);
    };
    EXPECT_NE(first.err.find("tesmar: piece 1 of 2: samples 1 to 3 of sample file 's.txt'"), std::string::npos)
        << first.err;
    EXPECT_NE(fingerprint(first.err), "");
    EXPECT_EQ(fingerprint(first.err), fingerprint(second.err));
    // -chunkinfo writes the same record as a table for scripts.
    for (const char* which : {"1/2", "2/2"}) {
        const std::string table = std::string("p") + which[0] + ".tsv";
        const ToolRun run = runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3", "-chunk", which, "-out",
                                     "p.out", "-chunkinfo", table},
                                    dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string print = fingerprint(first.err).substr(std::string("(fingerprint: ").size());
        EXPECT_EQ(dir.read(table), std::string("piece\tpieces\tfirst_sample\tsamples\tfingerprint\n") + which[0] +
                                       "\t2\t" + (which[0] == '1' ? "1" : "4") + "\t3\t" + print + "\n");
    }
    const ToolRun alone = runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3", "-chunkinfo", "q.tsv"},
                                  dir.path());
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("give -chunk I/N too, or leave -chunkinfo out"), std::string::npos) << alone.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "q.tsv"));
    dir.write("s.txt", "s1\t1\t0\t0\ns2\t0.5\tNA\ns3\t0\t1\ns4\t0.2\t0.3\t0.5\ns5\t0.1\t0.1\t0.8\ns6\t0.6\t0.2\t0.2\n");
    EXPECT_NE(fingerprint(piece("2/2").err), fingerprint(second.err));
}

TEST(Chunk, RefusedBeforeAnyOutputIsTouched) {
    ScratchDir dir;
    const Tables t = tables();
    dir.write("ref.txt", t.reference);
    dir.write("s.txt", t.samples);
    dir.write("r.out", "kept\n");
    for (const char* piece : {"0/3", "4/3", "3", "a/b", "1/", "/2", "-1/2", "1/99999999999999999999", ""}) {
        const ToolRun r = runTool(
            {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "6", "-chunk", piece, "-out", "r.out"}, dir.path());
        EXPECT_EQ(r.status, 1) << piece;
        EXPECT_NE(r.err.find("give I/N"), std::string::npos) << piece << ": " << r.err;
        EXPECT_EQ(dir.read("r.out"), "kept\n") << piece;
    }
    // A sample file that cannot be read twice.
    const ToolRun r = runTool(
        {"-file", "/dev/stdin", "-ref", "ref.txt", "-refpops", "6", "-chunk", "1/2", "-out", "r.out"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be read twice"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("r.out"), "kept\n");
}

}  // namespace
}  // namespace tesmar::testing
