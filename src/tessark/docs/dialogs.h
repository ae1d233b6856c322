#pragma once
// The desktop's dialogs and notifications: message boxes, the three-button question, tray or
// system notifications and the check-in question. Titles and messages arrive already translated
// and filled. Every call is modal where the platform shows a box: it returns once answered.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessark {

class Document;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void alert(const std::string& title, const std::string& message,
                       const std::vector<std::string>& buttons = {"OK"}) = 0;
    virtual void notify(const std::string& title, const std::string& subtitle, const std::string& message,
                        const std::map<std::string, std::string>& data = {}) = 0;
    virtual bool prompt(const std::string& title, const std::string& message,
                        const std::string& yes = "Ja", const std::string& no = "Abbrechen") = 0;
    // Three (value, label) pairs: Cancel gives the first value, No the second, Yes the third.
    virtual std::string dialog(const std::string& title, const std::string& message,
                               const std::vector<std::pair<std::string, std::string>>& choices) = 0;
    // Asks whether to check the closed document in; true when the user chose to and the check-in
    // succeeded.
    virtual bool checkin_dialog(Document& doc) = 0;
};

}  // namespace tessark
