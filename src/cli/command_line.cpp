/*
 * Runs the bench as a console command and copes with a window start that finds no display.
 * run_command_line answers version and help requests, matches the command, makes the Session and
 * hands the arguments to run_command, which reads the options and starts the command. Failures
 * come back to it as exceptions and become an exit status. For the window,
 * end_quietly_without_display must be called before the application object is made, since its
 * message handler steps in only during that start-up.
 */
#include "command_line.h"

#include "cli_options.h"
#include "commands.h"
#include "session.h"
#include "version.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX // windows.h would otherwise define min and max as macros
#endif
#include <windows.h>
#endif

namespace {

const QString HELP_COMMAND = QStringLiteral("help");

bool is_help(const QString& argument) {
    return argument == QLatin1String("-h") || argument == QLatin1String("--help") ||
           argument == HELP_COMMAND;
}

bool is_version(const QString& argument) {
    return argument == QLatin1String("-v") || argument == QLatin1String("--version");
}

// Writes UTF-8 whatever the locale is, and flushes at once: message_without_display ends the
// program through std::_Exit, which need not flush stdio buffers.
void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The program is built as a window program, which Windows starts without a
// console: a command writes to the console it was started from, unless its
// output goes to a file or a pipe.
void use_parent_console() {
#if defined(Q_OS_WIN)
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::FILE* reopened = nullptr;
    // A stream sent to a file or a pipe has a known type and is left alone; only one without a
    // usable handle is reopened on the console, so `> out.txt` keeps working.
    if (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN)
        ::freopen_s(&reopened, "CONOUT$", "w", stdout);
    if (::GetFileType(::GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_UNKNOWN)
        ::freopen_s(&reopened, "CONOUT$", "w", stderr);
    ::SetConsoleOutputCP(CP_UTF8);
#endif
}

// A reader that returns nothing was asked for help: the case breaks out of the switch to print
// that command's help, which counts as a pass. A UsageError from a reader goes through to
// run_command_line.
ExitStatus run_command(Command command, const QStringList& arguments, Session& session) {
    switch (command) {
    case Command::packet:
        if (const auto options = read_packet_options(arguments))
            return run_packet_command(*options, session);
        break;
    case Command::sweep:
        if (const auto options = read_sweep_options(arguments))
            return run_sweep_command(*options, session);
        break;
    case Command::file:
        if (const auto options = read_file_options(arguments))
            return run_file_command(*options, session);
        break;
    case Command::ports:
        if (const auto options = read_ports_options(arguments))
            return run_ports_command(*options, session);
        break;
    case Command::compare:
        if (const auto options = read_compare_options(arguments))
            return run_compare_command(*options, session);
        break;
    }
    print(stdout, command_help(command));
    return ExitStatus::pass;
}

// `command` chooses the help shown and `command_name` only the prefix: with "sweep" the message
// starts "lora-uart-test sweep: ", with none "lora-uart-test: ".
int usage_error(const QString& message, std::optional<Command> command,
                const QString& command_name = {}) {
    const QString program =
        command_name.isEmpty() ? PROGRAM_NAME : PROGRAM_NAME + QLatin1Char(' ') + command_name;
    // One arg() call with all three texts replaces the markers in a single pass, so a "%2" typed
    // by the user inside the message isn't taken for a marker.
    print(stderr, QStringLiteral("%1: %2\n\n%3")
                      .arg(program, message, command ? command_help(*command) : general_help()));
    return exit_code(ExitStatus::usage);
}

QtMessageHandler previous_message_handler = nullptr;

void message_without_display(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    // Only while the application object is being made: later fatal errors are not ours.
    if (QCoreApplication::startingUp()) {
        // A fatal message at this stage is taken as the missing display. std::_Exit leaves at
        // once, before Qt can abort and without running destructors for a half-made application.
        if (type == QtFatalMsg) {
            report_no_display();
            std::_Exit(exit_code(ExitStatus::usage));
        }
        // The display platform's own complaints on its way to that failure.
        if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0)
            return;
    }
    if (previous_message_handler) {
        previous_message_handler(type, context, message);
        return;
    }
    print(stderr, qFormatLogMessage(type, context, message) + QLatin1Char('\n'));
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

// Only asks whether a display is named, not whether it can be reached: a DISPLAY that leads
// nowhere still returns true, and the failure then shows up while Qt starts.
bool display_expected(int argc, char* argv[]) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    Q_UNUSED(argc)
    Q_UNUSED(argv)
    return true;
#else
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
#endif
}

int report_no_display() {
    print(stderr, QStringLiteral("%1: no display was found (DISPLAY and WAYLAND_DISPLAY name "
                                 "none that can be reached), so the window can't open. Without "
                                 "one the bench runs as a command:\n\n%2")
                      .arg(PROGRAM_NAME, general_help()));
    return exit_code(ExitStatus::usage);
}

void end_quietly_without_display() {
    previous_message_handler = qInstallMessageHandler(message_without_display);
}

bool wants_command_line(int argc, char* argv[]) {
    if (argc < 2)
        return false;
    const QString first = QString::fromLocal8Bit(argv[1]);
    return !first.startsWith(QLatin1Char('-')) || first.startsWith(QLatin1String("--")) ||
           is_help(first) || is_version(first);
}

int run_command_line(int argc, char* argv[]) {
    use_parent_console();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(PROGRAM_NAME);
    QCoreApplication::setApplicationVersion(QLatin1String(BENCH_VERSION));
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString first = arguments.value(0);

    if (is_version(first)) {
        print(stdout, QStringLiteral("%1 %2\n").arg(PROGRAM_NAME, QLatin1String(BENCH_VERSION)));
        return exit_code(ExitStatus::pass);
    }
    if (is_help(first)) {
        // Only the word form takes a topic: `help sweep` looks up sweep, while `--help sweep`
        // shows the general help.
        const QString topic = first == HELP_COMMAND ? arguments.value(1) : QString();
        if (topic.isEmpty()) {
            print(stdout, general_help());
            return exit_code(ExitStatus::pass);
        }
        if (const auto command = command_named(topic)) {
            print(stdout, command_help(*command));
            return exit_code(ExitStatus::pass);
        }
        return usage_error(QStringLiteral("No command \"%1\"").arg(topic), std::nullopt);
    }
    const std::optional<Command> command = command_named(first);
    if (!command)
        return usage_error(first.startsWith(QLatin1Char('-'))
                               ? QStringLiteral("Unknown option \"%1\"").arg(first)
                               : QStringLiteral("Unknown command \"%1\"").arg(first),
                           std::nullopt);

        // A name whose bytes aren't text in the system's encoding can't survive
        // Qt's strings: saying so beats a "no such file" for a file that exists.
        // (Windows hands Qt its arguments as UTF-16 in the first place.)
#if !defined(Q_OS_WIN)
    for (int i = 2; i < argc; ++i) {
        // Under UTF-8 a stray byte 0xE9 decodes to the replacement character, which encodes back
        // as EF BF BD, so the round trip differs and the argument is refused. The loop starts at
        // argv[2], since argv[1] has already matched a command's name.
        const QByteArray raw(argv[i]);
        if (QFile::encodeName(QFile::decodeName(raw)) != raw)
            return usage_error(QStringLiteral("The argument \"%1\" is not valid text in this "
                                              "system's encoding; a file or folder named like "
                                              "that can't be used: rename it")
                                   .arg(QFile::decodeName(raw)),
                               *command);
    }
#endif

    // Made outside the try block, so the handlers below can still use its console and its JSON
    // output.
    Session session(*command);
    try {
        // A failure recorded with note_output_failure doesn't throw: the command carries on and
        // returns its verdict, so output_failed has to be asked afterwards. A device status is
        // kept as it is.
        const ExitStatus status = run_command(*command, arguments, session);
        // A pass or fail that a script can't read in the files it asked for is no result.
        if (session.output_failed() && status != ExitStatus::device)
            return exit_code(ExitStatus::usage);
        return exit_code(status);
    } catch (const UsageError& error) {
        // usage_error writes straight to standard error, past the Console, so a bar still on the
        // line has to be wiped first.
        session.console().clear_bar();
        return usage_error(error.message(), error.command(), session.command_name());
    } catch (const CommandFailure& failure) {
        session.console().error(failure.message());
        // Gives the JSON lines an end with the reason, so a reader can tell a failed run from one
        // cut short.
        session.write(QStringLiteral("end"), {{"command", session.command_name()},
                                              {"exit_status", exit_code(failure.status())},
                                              {"error", failure.message()}});
        return exit_code(failure.status());
    }
}
