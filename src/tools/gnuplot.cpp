#include "gnuplot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

extern char **environ;

namespace mensurex::tool {

namespace {

// Writes all of text to fd; false when the reader went away.
bool write_all(int fd, const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// What gnuplot said, shown only when it failed: its warnings about a drawing
// it could make (a flat curve, say) would only confuse.
void copy_messages(std::FILE *messages, std::ostream &err) {
    std::rewind(messages);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, messages)) > 0) err.write(buffer, static_cast<std::streamsize>(n));
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

std::string gnuplot_quoted(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "''";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            quoted += ' ';
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

namespace {

// Runs gnuplot on `script` with its standard output on `output`, which it
// closes; reports a failure on err.
bool draw(const std::string &script, int output, const std::string &output_path, std::ostream &err) {
    // A file, not a pipe, for gnuplot's messages: nothing reads them while
    // the script is being written, so a pipe could fill up and stall both.
    std::FILE *messages = std::tmpfile();
    int script_pipe[2];
    if (messages == nullptr || pipe2(script_pipe, O_CLOEXEC) != 0) {
        err << "mensurex-expr: cannot run gnuplot: " << std::strerror(errno) << '\n';
        if (messages != nullptr) std::fclose(messages);
        close(output);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, script_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(messages), 2);
    char program[] = "gnuplot";
    char *argv[] = {program, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(script_pipe[0]);
    close(output);
    if (spawned != 0) {
        close(script_pipe[1]);
        std::fclose(messages);
        err << "mensurex-expr: cannot run gnuplot: " << std::strerror(spawned)
            << " (Debian's package gnuplot-nox provides it)\n";
        return false;
    }
    // A gnuplot that stops reading early must not kill the tool: its exit
    // status tells what happened.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    write_all(script_pipe[1], script);
    close(script_pipe[1]);
    sigaction(SIGPIPE, &previous, nullptr);

    const int status = wait_for(pid);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        copy_messages(messages, err);
        err << "mensurex-expr: gnuplot failed to draw '" << output_path << "'\n";
        std::fclose(messages);
        return false;
    }
    std::fclose(messages);
    return true;
}

}  // namespace

bool run_gnuplot(const std::string &script, const std::string &output_path, std::ostream &err) {
    const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (output < 0) {
        err << "mensurex-expr: cannot write '" << output_path << "': " << std::strerror(errno) << '\n';
        return false;
    }
    if (draw(script, output, output_path, err)) return true;
    // No empty or half-drawn picture is left to pass for a plot.
    unlink(output_path.c_str());
    return false;
}

}  // namespace mensurex::tool
