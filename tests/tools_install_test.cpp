// cmake --install: songtool and both players under their build names, a man page for each,
// and bash completion for songtool that completes commands, options and arrangements.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/song_sources.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ToolsInstall, InstallsProgramsManPagesAndCompletion) {
    TempDir prefix;
    const std::filesystem::path build = std::filesystem::path(SONGTOOL_PATH).parent_path();
    const CommandResult install = runCommand("cmake --install " + shellQuote(build.string()) + " --prefix " +
                                                 shellQuote(prefix.path().string()), prefix.path());
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

    for (const char* program : {"songtool", "lantern-player-compo", "lantern-player-full"}) {
        SCOPED_TRACE(program);
        const std::filesystem::path path = prefix / "bin" / program;
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_NE(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
        const std::string page = readText(prefix / "share/man/man1" / (std::string(program) + ".1"));
        EXPECT_TRUE(contains(page, ".SH NAME\n" + std::string(program) + " \\-")) << page.substr(0, 400);
    }
    // The installed songtool runs, and its page documents each command's options and the exit codes.
    EXPECT_EQ(runCommand(shellQuote((prefix / "bin/songtool").string()) + " --version", prefix.path()).exitCode, 0);
    const std::string songtoolPage = readText(prefix / "share/man/man1/songtool.1");
    // Beyond the help texts: the keys of play, examples and where the guide is.
    for (const char* part : {".SS render", "\\-\\-float", ".SS loudness", ".SH \"EXIT STATUS\"", ".SH \"PLAY KEYS\"", "Page Up",
                             ".SH EXAMPLES", ".SH \"SEE ALSO\"", "songtool\\-guide.md"}) {
        EXPECT_TRUE(contains(songtoolPage, part)) << part;
    }
    // Each player's page names the file its render writes.
    EXPECT_TRUE(contains(readText(prefix / "share/man/man1/lantern-player-full.1"), "tolvek_\\-_the_lantern_turns.wav"));
    EXPECT_TRUE(contains(readText(prefix / "share/man/man1/lantern-player-compo.1"), "(compo_edit).wav"));

    const std::filesystem::path completion = prefix / "share/bash-completion/completions/songtool";
    ASSERT_TRUE(std::filesystem::exists(completion));
    const char* framework = "/usr/share/bash-completion/bash_completion";
    if (!std::filesystem::exists(framework)) GTEST_SKIP() << "bash-completion is not installed";
    const std::string example = formatExample();
    writeFile(prefix / "song.toml", std::vector<uint8_t>(example.begin(), example.end()));
    // COMPREPLY for a command line typed up to its end.
    auto complete = [&](const std::string& line) {
        const std::string script = "PATH=" + shellQuote((prefix / "bin").string()) + ":$PATH; source " + std::string(framework) + "; source " + shellQuote(completion.string()) +
                                   "; COMP_LINE=" + shellQuote(line) + "; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<< \"$COMP_LINE\"; " +
                                   "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _songtool; " +
                                   "echo \"${COMPREPLY[*]}\"";
        return runCommand("bash -c " + shellQuote(script), prefix.path()).out;
    };
    EXPECT_EQ(complete("songtool ren"), "render\n");
    EXPECT_EQ(complete("songtool render song.toml --so"), "--solo\n");
    EXPECT_EQ(complete("songtool render song.toml -a "), "full short\n");
    EXPECT_EQ(complete("songtool loudness song.toml --"), "--help --quiet --arrangement --mute --solo\n");
    EXPECT_EQ(complete("songtool help lo"), "loudness\n");
    // Machine names of the arrangement, never the Master, and the last name of a list.
    EXPECT_EQ(complete("songtool render song.toml -a full --mute "), "bass pad drums echo bus\n");
    EXPECT_EQ(complete("songtool render --float song.toml -a full --solo pad,b"), "pad,bass pad,bus\n");
    EXPECT_EQ(complete("songtool render song.toml -a full --mute Ma"), "\n");
    // The guide and the format are installed where the page says.
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/doc/lantern_player/songtool-guide.md"));
}
