// The GTK dialogs of the Linux desktop, for real on the display of the test's own session:
// each dialog is found among the toplevel windows while it runs, read, and answered the way a
// user would (typing into its comment field, pressing a button, closing its window).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>

#include "linux/gtk/gtk_desktop.h"
#include "linux/os_adapter.h"
#include "tessark/base/i18n.h"

namespace tessark::linux::gtk {
namespace {

// What an answerer read from a dialog. The tests compare it against the request that produced the
// dialog.
struct Seen {
    std::string title, primary, secondary;
    std::vector<std::string> buttons;  // left to right
    bool has_text_field = false;
};

// Depth-first search that returns the widget itself when it already has `type`, otherwise the
// first match among its descendants. It stops descending once something is found. Only the child
// list is freed, since the widgets belong to their containers.
GtkWidget* find_child(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = find_child(GTK_WIDGET(c->data), type);
    g_list_free(children);
    return found;
}

// Gathers visible buttons that carry a label, in tree order. A matching button is not searched
// further, so widgets packed inside it are never collected. The caller sorts the result by screen
// position.
void collect_buttons(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget) && gtk_button_get_label(GTK_BUTTON(widget))) {
        out.push_back(widget);
        return;
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect_buttons(GTK_WIDGET(c->data), out);
    g_list_free(children);
}

// Waits (in the dialog's own loop) for the dialog window, reads it and runs `answer` on it.
struct Answerer {
    // Called once with the dialog and its labelled buttons, sorted left to right. It must make the
    // dialog respond, or the run only ends when the guard in Dialogs::run fires.
    std::function<void(GtkWidget* dialog, const std::vector<GtkWidget*>& buttons)> answer;
    Seen seen;
    bool found = false;

    // A timeout callback that runs inside the loop that run_alert spins while the dialog is open.
    // It takes the last mapped dialog among the toplevels and keeps polling while there is none.
    // After the one successful pass it removes itself, which is why `found` tells Dialogs::run
    // whether the source still exists.
    static gboolean poll(gpointer self_pointer) {
        auto* self = static_cast<Answerer*>(self_pointer);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* dialog = nullptr;
        for (GList* w = windows; w; w = w->next)
            if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
        g_list_free(windows);
        if (!dialog) return G_SOURCE_CONTINUE;
        self->found = true;
        self->seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
        gchar* primary = nullptr;
        gchar* secondary = nullptr;
        // Reads the message-dialog texts as newly allocated copies. That is why both are released
        // with g_free after being copied into `seen`.
        g_object_get(dialog, "text", &primary, "secondary-text", &secondary, nullptr);
        self->seen.primary = primary ? primary : "";
        self->seen.secondary = secondary ? secondary : "";
        g_free(primary);
        g_free(secondary);
        std::vector<GtkWidget*> buttons;
        collect_buttons(dialog, buttons);
        // Left to right on the screen.
        std::sort(buttons.begin(), buttons.end(), [](GtkWidget* a, GtkWidget* b) {
            GtkAllocation x, y;
            gtk_widget_get_allocation(a, &x);
            gtk_widget_get_allocation(b, &y);
            return x.x < y.x;
        });
        for (GtkWidget* b : buttons) self->seen.buttons.push_back(gtk_button_get_label(GTK_BUTTON(b)));
        // Any GtkTextView anywhere in the dialog counts as the comment field.
        self->seen.has_text_field = find_child(dialog, GTK_TYPE_TEXT_VIEW) != nullptr;
        self->answer(dialog, buttons);
        return G_SOURCE_REMOVE;
    }
};

struct Dialogs : ::testing::Test {
    // Without a display, gtk_init_check fails and the suite stops here.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    // The poll must be installed before run_alert, because run_alert does not return until the
    // dialog is answered. After 20 seconds the guard gives every dialog a delete-event response,
    // so a dialog that is never found still ends. If the poll never found a dialog, its source is
    // still installed and is removed here, so it cannot fire during a later test.
    AlertAnswer run(const AlertRequest& request, Answerer& answerer) {
        const guint source = g_timeout_add(50, Answerer::poll, &answerer);
        // A dialog that is never found is closed after a while, so the test cannot hang.
        const guint guard = g_timeout_add_seconds(20, [](gpointer) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next)
                if (GTK_IS_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
            g_list_free(windows);
            return G_SOURCE_REMOVE;
        }, nullptr);
        const AlertAnswer answer = desktop.run_alert(request);
        g_source_remove(guard);
        if (!answerer.found) g_source_remove(source);
        return answer;
    }

    GtkDesktop desktop{true};
};

// The title is expected both as the window title and as the primary text, with the request's
// message as the secondary text.
TEST_F(Dialogs, TheCheckInQuestionTakesACommentAndItsButton) {
    AlertRequest request;
    request.title = "Finished editing \"Bericht.odt\". Would you like to check in the document?";
    request.message = "Comment:";
    request.buttons = {"Yes", "No"};
    request.text_field = true;
    Answerer answerer;
    // The text is set before Yes is clicked, so the answer carries it. The newline and the umlaut
    // check that field_text keeps multi-line, non-ASCII input unchanged.
    answerer.answer = [](GtkWidget* dialog, const std::vector<GtkWidget*>& buttons) {
        auto* text = GTK_TEXT_VIEW(find_child(dialog, GTK_TYPE_TEXT_VIEW));
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(text), "Zweite Fassung\nmit Änderungen", -1);
        for (GtkWidget* b : buttons)
            if (std::string(gtk_button_get_label(GTK_BUTTON(b))) == "Yes") gtk_button_clicked(GTK_BUTTON(b));
    };
    const AlertAnswer answer = run(request, answerer);
    ASSERT_TRUE(answerer.found);
    EXPECT_EQ(answerer.seen.title, request.title);
    EXPECT_EQ(answerer.seen.primary, request.title);
    EXPECT_EQ(answerer.seen.secondary, "Comment:");
    EXPECT_EQ(answerer.seen.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_TRUE(answerer.seen.has_text_field);
    EXPECT_EQ(answer.button, 0);
    EXPECT_EQ(answer.field_text, "Zweite Fassung\nmit Änderungen");
}

// Each pass uses a fresh Answerer that clicks the button at screen position `chosen`. For example,
// chosen 2 is Cancel and must come back as button 2, so screen order and answer index agree.
TEST_F(Dialogs, ButtonsKeepTheirOrderAndEachAnswersItsPosition) {
    AlertRequest request{"Document changed", "Upload the changes?", {"Yes", "No", "Cancel"}, false, false};
    for (int chosen = 0; chosen < 3; ++chosen) {
        Answerer answerer;
        answerer.answer = [chosen](GtkWidget*, const std::vector<GtkWidget*>& buttons) {
            gtk_button_clicked(GTK_BUTTON(buttons[std::size_t(chosen)]));
        };
        const AlertAnswer answer = run(request, answerer);
        ASSERT_TRUE(answerer.found);
        EXPECT_EQ(answerer.seen.buttons, request.buttons);
        EXPECT_FALSE(answerer.seen.has_text_field);
        EXPECT_EQ(answer.button, chosen);
    }
}

// Closing the window through the window manager path must answer -1, not any button index.
TEST_F(Dialogs, ClosingTheWindowIsNoButtonAndTheDefaultIsTheFirst) {
    AlertRequest request{"Tessark", "Something to know.", {"OK", "Details"}, true, false};
    Answerer closing;
    closing.answer = [](GtkWidget* dialog, const std::vector<GtkWidget*>&) {
        gtk_window_close(GTK_WINDOW(dialog));
    };
    EXPECT_EQ(run(request, closing).button, -1);
    Answerer enter;
    // Emits the response that belongs to the default widget, as activating the default would. With
    // OK as the default this gives button 0.
    enter.answer = [](GtkWidget* dialog, const std::vector<GtkWidget*>&) {
        // Return on the dialog activates its default response.
        g_signal_emit_by_name(dialog, "response", gtk_dialog_get_response_for_widget(
                                                       GTK_DIALOG(dialog), gtk_window_get_default_widget(GTK_WINDOW(dialog))));
    };
    EXPECT_EQ(run(request, enter).button, 0);
}

// The proxy's credential dialog as a user meets it: read in the user's language, filled in and
// answered with its buttons.
struct CredentialDialog {
    // Filled by poll from the credential dialog. `found` and `press_ok` are the only fields the
    // test sets or reads to steer the run.
    std::string title;
    std::vector<std::string> labels;  // the texts, top to bottom
    std::string remember;             // the check box
    std::string cancel, ok;           // the buttons' labels
    bool cancel_left_of_ok = false;
    bool found = false;
    bool press_ok = true;

    // The labels with their heights on the window.
    static void collect_labels(GtkWidget* widget, std::vector<std::pair<int, std::string>>& out) {
        if (GTK_IS_BUTTON(widget)) return;
        if (GTK_IS_LABEL(widget)) {
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
            out.emplace_back(y, gtk_label_get_text(GTK_LABEL(widget)));
        }
        if (!GTK_IS_CONTAINER(widget)) return;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) collect_labels(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
    // Finds the first widget, depth-first, whose widget name equals `name`. The dialog's entries
    // and check box are located this way.
    static GtkWidget* named(GtkWidget* widget, const char* name) {
        if (std::string(gtk_widget_get_name(widget)) == name) return widget;
        if (!GTK_IS_CONTAINER(widget)) return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        GtkWidget* found = nullptr;
        for (GList* c = children; c && !found; c = c->next) found = named(GTK_WIDGET(c->data), name);
        g_list_free(children);
        return found;
    }

    // Same discovery as Answerer::poll. Labels are read only from the content area and sorted by
    // height, with equal heights falling back to text order. Cancel and OK are located by their
    // response ids rather than by their labels, since the labels change with the language.
    static gboolean poll(gpointer self_pointer) {
        auto* self = static_cast<CredentialDialog*>(self_pointer);
        GtkWidget* dialog = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
        g_list_free(windows);
        if (!dialog) return G_SOURCE_CONTINUE;
        self->found = true;
        self->title = gtk_window_get_title(GTK_WINDOW(dialog));
        std::vector<std::pair<int, std::string>> labels;
        collect_labels(gtk_dialog_get_content_area(GTK_DIALOG(dialog)), labels);
        std::stable_sort(labels.begin(), labels.end());
        for (const auto& label : labels) self->labels.push_back(label.second);
        self->remember = gtk_button_get_label(GTK_BUTTON(named(dialog, "remember")));
        GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        self->cancel = gtk_button_get_label(GTK_BUTTON(cancel));
        self->ok = gtk_button_get_label(GTK_BUTTON(ok));
        GtkAllocation a, b;
        gtk_widget_get_allocation(cancel, &a);
        gtk_widget_get_allocation(ok, &b);
        self->cancel_left_of_ok = a.x < b.x;
        // The entries are filled before either button is pressed. With Cancel, the test expects
        // these values to be discarded.
        gtk_entry_set_text(GTK_ENTRY(named(dialog, "username")), "m.muster");
        gtk_entry_set_text(GTK_ENTRY(named(dialog, "password")), "pa:ss wört");
        gtk_button_clicked(GTK_BUTTON(self->press_ok ? ok : cancel));
        return G_SOURCE_REMOVE;
    }
};

TEST_F(Dialogs, TheCredentialDialogSpeaksTheUsersLanguageAndGivesWhatWasTyped) {
    struct Case {
        const char* language;
        std::vector<std::string> field_labels;
        const char* remember;
        const char* cancel;
    };
    // Expected texts per language. The message label comes first, followed by the two field
    // labels.
    const Case cases[] = {
        {"de", {"Benutzername", "Passwort"}, "Anmeldedaten speichern", "Abbrechen"},
        {"fr", {"Nom d'utilisateur", "Mot de passe"}, "Mémoriser mes informations d'identification", "Annuler"},
        {"en", {"User name", "Password"}, "Remember my credentials", "Cancel"},
    };
    const std::string message = "proxy.example:3128 asks for a user name and password.";
    for (const Case& c : cases) {
        // The language is loaded before ask_credentials builds the dialog, so its labels appear in
        // that language.
        i18n::load(c.language);
        CredentialDialog seen;
        g_timeout_add(50, CredentialDialog::poll, &seen);
        const auto answer = desktop.ask_credentials("Proxy authentication", message);
        ASSERT_TRUE(seen.found) << c.language;
        EXPECT_EQ(seen.title, "Proxy authentication");
        EXPECT_EQ(seen.labels, (std::vector<std::string>{message, c.field_labels[0], c.field_labels[1]})) << c.language;
        EXPECT_EQ(seen.remember, c.remember);
        EXPECT_EQ(seen.cancel, c.cancel);
        EXPECT_EQ(seen.ok, "OK");
        EXPECT_TRUE(seen.cancel_left_of_ok);
        ASSERT_TRUE(answer) << c.language;
        EXPECT_EQ(answer->username, "m.muster");
        EXPECT_EQ(answer->password, "pa:ss wört");
        // Poll never touches the check box, so this expects it to start checked.
        EXPECT_TRUE(answer->save);
    }
    // Pressing Cancel after filling both fields must yield no credentials at all.
    CredentialDialog cancelled;
    cancelled.press_ok = false;
    g_timeout_add(50, CredentialDialog::poll, &cancelled);
    EXPECT_EQ(desktop.ask_credentials("Proxy authentication", message), std::nullopt);
    EXPECT_TRUE(cancelled.found);
}

}  // namespace
}  // namespace tessark::linux::gtk
