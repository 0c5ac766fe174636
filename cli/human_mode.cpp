#include "human_mode.h"

#include <cstdio>
#include <iostream>

#include "mathcomp/messages.h"
#include "mathcomp/tree_text.h"
#include "command_layer.h"

namespace cli {
namespace {

constexpr const char* kPromptHelp =
    "Type an expression to build and evaluate it, or a command:\n"
    "  :set NAME VALUE   set a variable (VALUE is the rest of the line)\n"
    "  :delete NAME      delete a variable\n"
    "  :vars             list the variables\n"
    "  :clear            delete all variables\n"
    "  :help             this text\n"
    "  :quit             leave (end of input does too)\n";

void PrintMessage(const std::string& text, void*) {
    std::fflush(stdout);
    std::fprintf(stderr, "message: %s\n", text.c_str());
}

class Session {
public:
    Session() { previous_ = mathcomp::SetMessageHandler(&PrintMessage, nullptr, &previousContext_); }
    ~Session() { mathcomp::SetMessageHandler(previous_, previousContext_); }

    bool failed = false;

    void Run(const std::function<void()>& command) {
        if (auto error = commands::RunCommand(command)) {
            std::fflush(stdout);
            std::fprintf(stderr, "error: %s\n", error->c_str());
            failed = true;
        }
    }

    void Expression(const std::string& text) {
        Run([&] {
            commands_.ExpressionText = text;
            commands_.MakeTree();
            std::string tokens = "tokens:";
            for (const std::string& token : commands_.TokenLines) tokens += "  " + token;
            std::printf("%s\n", tokens.c_str());
            std::printf("tree:\n");
            std::string outline = mathcomp::TreeOutline(commands_.TreeViewRoot());
            std::string indented;
            std::size_t start = 0;
            while (start < outline.size()) {
                const std::size_t end = outline.find('\n', start);
                indented += "  " + outline.substr(start, end - start) + "\n";
                start = end + 1;
            }
            std::fputs(indented.c_str(), stdout);
            std::fflush(stdout);
            if (!commands_.ExprTree->Root) return;
            commands_.Evaluate();
            std::printf("value: %s\n", commands_.ValueLabel.c_str());
        });
        std::fflush(stdout);
    }

    void Set(const std::string& name, const std::string& value) {
        Run([&] {
            commands_.VarNameText = name;
            commands_.VarDataText = value;
            commands_.Set();
        });
    }

    void Delete(const std::string& name) {
        const int index = commands_.ExprTree->Variables->IndexOfName(name);
        if (index < 0) {
            std::fprintf(stderr, "message: no variable %s\n", name.c_str());
            return;
        }
        Run([&] {
            commands_.ShowVariables();
            commands_.SelectedVariable = index;
            commands_.Delete();
        });
    }

    void Variables() {
        Run([&] { commands_.ShowVariables(); });
        for (const std::string& line : commands_.VariableLines) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    void Clear() {
        Run([&] { commands_.Clear(); });
    }

private:
    commands::CommandLayer commands_;
    mathcomp::MessageHandler previous_;
    void* previousContext_ = nullptr;
};

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Returns false when the session should end.
bool HandleCommandLine(Session& session, const std::string& line) {
    const std::string rest = line.substr(1);
    const auto space = rest.find(' ');
    const std::string word = rest.substr(0, space);
    const std::string args = space == std::string::npos ? "" : rest.substr(space + 1);
    if (word == "quit" || word == "q") return false;
    if (word == "help") {
        std::fputs(kPromptHelp, stdout);
    } else if (word == "vars") {
        session.Variables();
    } else if (word == "clear") {
        session.Clear();
    } else if (word == "set") {
        const std::string trimmed = Trim(args);
        const auto gap = trimmed.find(' ');
        if (trimmed.empty() || gap == std::string::npos) {
            std::fprintf(stderr, "message: usage: :set NAME VALUE\n");
        } else {
            session.Set(trimmed.substr(0, gap), Trim(trimmed.substr(gap + 1)));
        }
    } else if (word == "delete" || word == "del") {
        session.Delete(Trim(args));
    } else {
        std::fprintf(stderr, "message: unknown command :%s (:help lists them)\n", word.c_str());
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int RunHumanMode(const std::vector<std::string>& expressions,
                 const std::vector<std::pair<std::string, std::string>>& variables, bool interactive) {
    Session session;
    for (const auto& [name, value] : variables) session.Set(name, value);
    if (!expressions.empty()) {
        for (const std::string& text : expressions) session.Expression(text);
        return session.failed ? 1 : 0;
    }
    if (interactive) std::printf("Evaluator Tester console. :help lists the commands.\n");
    std::string line;
    for (;;) {
        if (interactive) {
            std::printf("> ");
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line)) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == ':') {
            if (!HandleCommandLine(session, line)) break;
        } else if (!line.empty()) {
            session.Expression(line);
        }
    }
    if (interactive) std::printf("\n");
    return session.failed ? 1 : 0;
}

}  // namespace cli
