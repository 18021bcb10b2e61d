// The same SQL in the sqlite3 shell: what a stretch of our code runs on a
// connection is captured as text, statement by statement with its parameters
// filled in (sqlite3_expanded_sql), and the shell runs it from a script with
// ".timer on". Each line of the script is timed as a whole; a line's time is
// the user + system seconds the shell reports for it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Collects the statements stepped on `db` while it lives, on one line.
class sql_capture {
public:
    explicit sql_capture(sqlite3* db) : db_(db)
    {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &sql_capture::on_statement, this);
    }
    ~sql_capture() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    sql_capture(const sql_capture&) = delete;
    sql_capture& operator=(const sql_capture&) = delete;

    const std::string& line() const { return line_; }

private:
    static int on_statement(unsigned, void* self, void* statement, void* text)
    {
        // Statements of triggers come as comments; the shell runs those itself.
        if (static_cast<const char*>(text)[0] == '-' && static_cast<const char*>(text)[1] == '-')
            return 0;
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql == nullptr)
            return 0;
        std::string s(sql);
        sqlite3_free(sql);
        for (char& c : s)
            if (c == '\n' || c == '\r')
                c = ' ';
        while (!s.empty() && (s.back() == ' ' || s.back() == ';'))
            s.pop_back();
        auto* capture = static_cast<sql_capture*>(self);
        capture->line_ += s + "; ";
        return 0;
    }

    sqlite3* db_;
    std::string line_;
};

// Runs the sqlite3 shell on a script (an in-memory database; the script
// loads what it needs with ".restore"): the seconds of each timed line in
// order, empty when the shell failed or wrote an error.
inline std::vector<double> sqlite_cli_times(const std::string& script, std::string* error = nullptr)
{
    const std::string out = script + ".out", err = script + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {"sqlite3", "-batch", "-init", "/dev/null", ":memory:", nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        status = -1;
    std::vector<double> times;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        double real = 0, user = 0, sys = 0;
        if (std::sscanf(line.c_str(), "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) == 3)
            times.push_back(user + sys);
    }
    std::ifstream e(err);
    std::stringstream complaint;
    complaint << e.rdbuf();
    std::remove(out.c_str());
    std::remove(err.c_str());
    if (!complaint.str().empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error != nullptr)
            *error = complaint.str();
        return {};
    }
    return times;
}
