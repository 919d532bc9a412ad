// The update server's answer to a sign-in, as the login dialog reads it (slotLoginValidate). The dialog is
// made once, offscreen, with an account loaded; every answer must end in at most one outcome: signed in
// (the account saved and the dialog accepted) or refused, and never a new request.
//
// Input: the answer as UTF-8.
#include "CLogin.h"
#include "FuzzSupport.h"

#include <QApplication>

namespace {

struct Counts
{
    int saved = 0;
    int failed = 0;
    int requested = 0;
};

CLogin* g_dialog = nullptr;
Counts g_counts;

} // namespace

// fontconfig, under the dialog's first text layout, keeps a few allocations it never frees; they are its own,
// made once, and have nothing to do with the answers read here.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietMessages();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Neither is destroyed (see makeCoreApplication).
    static QApplication* app = new QApplication(fuzz::appArgc(), fuzz::appArgv());
    Q_UNUSED(app);
    g_dialog = new CLogin;
    g_dialog->slotLoadLogin(QStringLiteral("tech@example.org"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QObject::connect(g_dialog, &CLogin::emitSaveLogin, [](const QString& email, const QString& digest) {
        ++g_counts.saved;
        FUZZ_CHECK(email == QLatin1String("tech@example.org") && digest.size() == 32, email + QLatin1Char(' ') + digest);
    });
    QObject::connect(g_dialog, &CLogin::emitLoginFailed, [](int) { ++g_counts.failed; });
    QObject::connect(g_dialog, &CLogin::emitLoginRequest, [](const QString&, const QString&) { ++g_counts.requested; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString answer = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    g_counts = Counts();
    g_dialog->setResult(QDialog::Rejected);

    g_dialog->slotLoginValidate(answer);

    FUZZ_CHECK(g_counts.saved + g_counts.failed <= 1, answer);
    FUZZ_CHECK(g_counts.requested == 0, answer);
    FUZZ_CHECK((g_dialog->result() == QDialog::Accepted) == (g_counts.saved == 1), answer);
    // A sign-in needs the server's own answer element.
    if (g_counts.saved == 1)
        FUZZ_CHECK(answer.contains(QLatin1String("httppost")), answer);
    return 0;
}
