#pragma once

#include <string>
#include <vector>

// The native dialogs of the setup window: the message box and the folder pickers.
namespace platform::dialogs {

enum class PickResult {
    kUnavailable,  // no picker could be shown
    kCancelled,
    kChosen,
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // A warning box; returns once the user dismissed it.
    virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
    // The folder picker, opened at start; the chosen folder in chosen.
    virtual PickResult PickFolder(const std::string& start, const std::string& title,
                                  const std::string& okLabel, std::string& chosen) = 0;
    // The older picker, used when PickFolder is unavailable.
    virtual PickResult PickFolderLegacy(const std::string& start, const std::string& title,
                                        std::string& chosen) = 0;
};

// zenity, else xmessage for the box; every text goes to them as one argument or on standard
// input, never through a shell.
Dialogs& DesktopDialogs();
// Without a display: the box is logged and dismissed at once, the pickers are cancelled.
Dialogs& HeadlessDialogs();

Dialogs& CurrentDialogs();
// Installs another (kept by the caller while installed); null restores the desktop's one when
// DISPLAY is set, else the headless one.
void SetDialogs(Dialogs* dialogs);

// Runs the program from PATH with the arguments and the input on its standard input, waits for
// it, and answers its exit status (-1 when it could not be started) and its standard output.
int RunHelper(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& input, std::string* output);

// The first line of a helper's output, without its line end.
std::string FirstLine(const std::string& output);

}  // namespace platform::dialogs
