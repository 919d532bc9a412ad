#include "WindowText.h"

#include "CFlashSession.h"

#include <QLocale>

namespace {

const char* const kWindowTexts[][4] = {
    {"Flash", "Flash", "Прошить", "烧录"},
    {"Quit", "Quitter", "Выход", "退出"},
    {"Options", "Options", "Параметры", "选项"},
    {"Switch mode", "Changer de mode", "Сменить режим", "切换模式"},
    {"Unit options are for remote-starter units. Switch the programmer to remote-starter mode first.",
     "Les options de l'unité concernent les démarreurs à distance. Passez d'abord le programmateur en mode "
     "démarreur à distance.",
     "Параметры блока доступны для блоков автозапуска. Сначала переключите программатор в режим автозапуска.",
     "模块选项仅适用于远程启动模块。请先将编程器切换到远程启动模式。"},
    {"Connect the Tarvex programmer first.", "Branchez d'abord le programmateur Tarvex.",
     "Сначала подключите программатор Tarvex.", "请先连接 Tarvex 编程器。"},
    {"Put the Tarvex programmer into its own update mode?\n\nIn update mode it cannot program units until %1 "
     "brings it back. Use this only to renew the programmer's own firmware.",
     "Passer le programmateur Tarvex dans son propre mode de mise à jour\u00a0?\n\nDans ce mode, il ne peut pas "
     "programmer d'unités jusqu'à ce que %1 l'en fasse sortir. À n'utiliser que pour renouveler le "
     "micrologiciel du programmateur lui-même.",
     "Перевести программатор Tarvex в режим его собственного обновления?\n\nВ этом режиме он не может "
     "прошивать блоки, пока %1 не вернёт его обратно. Используйте это только для обновления прошивки самого "
     "программатора.",
     "将 Tarvex 编程器切换到其自身的更新模式？\n\n在更新模式下，编程器无法刷写模块，直到 %1 将其恢复。"
     "仅在更新编程器自身固件时使用。"},
    {" — programmer in update mode", " — programmateur en mode mise à jour", " — программатор в режиме обновления",
     " — 编程器处于更新模式"},
    {"&Yes", "&Oui", "&Да", "是(&Y)"},
    {"&No", "&Non", "&Нет", "否(&N)"},
    {"Flashing firmware %1 into unit %2 did not finish: it stopped at %3 % (%4 of %5 records) because %6.\n"
     "The unit may hold incomplete firmware and may not start. Keep it out of the vehicle, leave it connected (or "
     "plug it back in) and flash it again.",
     "Le flashage du micrologiciel %1 dans l'unité %2 ne s'est pas terminé\u00a0: il s'est arrêté à %3 % (%4 "
     "enregistrements sur %5) car %6.\nL'unité peut contenir un micrologiciel incomplet et ne pas démarrer. Ne la "
     "remontez pas dans le véhicule, laissez-la branchée (ou rebranchez-la) et flashez-la de nouveau.",
     "Прошивка версии %1 в блок %2 не завершена: она остановилась на %3 % (%4 из %5 записей), так как %6.\n"
     "Блок может содержать неполную прошивку и не запуститься. Не устанавливайте его в автомобиль, оставьте "
     "подключённым (или подключите снова) и прошейте ещё раз.",
     "将固件 %1 烧录到模块 %2 未完成：在 %3 %（%5 条记录中的 %4 条）处停止，原因：%6。\n"
     "该模块可能包含不完整的固件，可能无法启动。请勿装回车辆，保持连接（或重新插入）后再次烧录。"},
    {"The last flash of unit %2 did not finish (%7): firmware %1 stopped at %3 % (%4 of %5 records) because %6.\n"
     "The unit may hold incomplete firmware. Flash it again before it goes back into a vehicle.",
     "Le dernier flashage de l'unité %2 ne s'est pas terminé (%7)\u00a0: le micrologiciel %1 s'est arrêté à %3 % "
     "(%4 enregistrements sur %5) car %6.\nL'unité peut contenir un micrologiciel incomplet. Flashez-la de nouveau "
     "avant de la remonter dans un véhicule.",
     "Последняя прошивка блока %2 не завершена (%7): версия %1 остановилась на %3 % (%4 из %5 записей), так как "
     "%6.\nБлок может содержать неполную прошивку. Прошейте его ещё раз, прежде чем устанавливать в автомобиль.",
     "模块 %2 的上次烧录未完成（%7）：固件 %1 在 %3 %（%5 条记录中的 %4 条）处停止，原因：%6。\n"
     "该模块可能包含不完整的固件。装回车辆前请再次烧录。"},
    {"the flash was stopped", "le flashage a été interrompu", "прошивка была прервана", "烧录被中止"},
    {"the unit was disconnected", "l'unité a été débranchée", "блок был отключён", "模块已断开"},
    {"the unit did not read back what was written", "l'unité n'a pas relu ce qui a été écrit",
     "блок вернул не то, что было записано", "模块回读的数据与写入的不一致"},
    {"the programmer stopped answering", "le programmateur a cessé de répondre", "программатор перестал отвечать",
     "编程器停止响应"},
    {"error %1 occurred", "l'erreur %1 est survenue", "возникла ошибка %1", "发生错误 %1"},
    {"OK", "OK", "ОК", "确定"},
    {"Hide this message. It comes back when this unit is plugged in again, until a flash of it finishes.",
     "Masquer ce message. Il reviendra quand cette unité sera rebranchée, jusqu'à ce qu'un flashage aboutisse.",
     "Скрыть это сообщение. Оно появится снова, когда этот блок будет подключён, пока его прошивка не завершится.",
     "隐藏此消息。再次插入该模块时会重新显示，直到其烧录完成。"},
    {"Tarvex: no permission", "Tarvex\u00a0: accès refusé", "Tarvex: нет доступа", "Tarvex：无访问权限"},
    {"Tarvex: in use", "Tarvex\u00a0: occupé", "Tarvex: занят", "Tarvex：被占用"},
    {"The Tarvex programmer is plugged in, but this user may not open it. Install the program's udev rule (the "
     "package does; from a build: sudo cmake --install build), run\n    sudo udevadm control --reload-rules && sudo "
     "udevadm trigger\nthen unplug the programmer and plug it back in.",
     "Le programmateur Tarvex est branché, mais cet utilisateur ne peut pas l'ouvrir. Installez la règle udev du "
     "programme (le paquet le fait\u00a0; depuis une compilation\u00a0: sudo cmake --install build), lancez\n    sudo "
     "udevadm control --reload-rules && sudo udevadm trigger\npuis débranchez et rebranchez le programmateur.",
     "Программатор Tarvex подключён, но у этого пользователя нет прав на его открытие. Установите правило udev "
     "программы (пакет делает это сам; из сборки: sudo cmake --install build), выполните\n    sudo udevadm control "
     "--reload-rules && sudo udevadm trigger\nзатем отключите программатор и подключите его снова.",
     "Tarvex 编程器已插入，但当前用户无权打开它。请安装本程序的 udev 规则（安装包会自动安装；从源码构建时：sudo cmake "
     "--install build），运行\n    sudo udevadm control --reload-rules && sudo udevadm trigger\n然后拔下编程器并重新插入。"},
    {"The Tarvex programmer is plugged in, but another program is using it. Close that program (another copy of Tarvex "
     "Manager, or tarvexctl), then unplug the programmer and plug it back in.",
     "Le programmateur Tarvex est branché, mais un autre programme l'utilise. Fermez ce programme (une autre copie de "
     "Tarvex Manager, ou tarvexctl), puis débranchez et rebranchez le programmateur.",
     "Программатор Tarvex подключён, но его использует другая программа. Закройте её (другую копию Tarvex Manager "
     "или tarvexctl), затем отключите программатор и подключите его снова.",
     "Tarvex 编程器已插入，但另一个程序正在使用它。请关闭该程序（另一个 Tarvex Manager 或 tarvexctl），然后拔下编程器并重新插入。"},
    {"The Tarvex programmer is plugged in but could not be opened (USB error %1). Unplug it and plug it back in, or "
     "try another USB port.",
     "Le programmateur Tarvex est branché mais n'a pas pu être ouvert (erreur USB %1). Débranchez-le et rebranchez-le, "
     "ou essayez un autre port USB.",
     "Программатор Tarvex подключён, но открыть его не удалось (ошибка USB %1). Отключите и подключите его снова или "
     "попробуйте другой порт USB.",
     "Tarvex 编程器已插入，但无法打开（USB 错误 %1）。请拔下后重新插入，或换一个 USB 端口。"},
    {"Flash under way", "Flashage en cours", "Идёт прошивка", "正在烧录"},
    {"The unit is being flashed. Quitting now would leave it half-written.\n\nWait until the flash has finished, then "
     "quit.",
     "L'unité est en cours de flashage. Quitter maintenant la laisserait à moitié écrite.\n\nAttendez la fin du "
     "flashage, puis quittez.",
     "Идёт прошивка блока. Если выйти сейчас, он останется записанным наполовину.\n\nДождитесь окончания прошивки, "
     "затем выйдите.",
     "正在烧录模块。现在退出会使其只写入一半。\n\n请等待烧录完成后再退出。"},
    {"Server address", "Adresse du serveur", "Адрес сервера", "服务器地址"},
    {"The server address in the settings is not an https address, so it was not used:\n%1\n\nThe program talks to "
     "the update server over https only. Correct the [Domain]: line of the settings file:\n%2",
     "L'adresse du serveur dans les paramètres n'est pas une adresse https, elle n'a donc pas été utilisée\u00a0:"
     "\n%1\n\nLe programme ne parle au serveur de mise à jour qu'en https. Corrigez la ligne [Domain]: du fichier "
     "de paramètres\u00a0:\n%2",
     "Адрес сервера в настройках не является адресом https, поэтому он не используется:\n%1\n\nПрограмма работает "
     "с сервером обновлений только по https. Исправьте строку [Domain]: в файле настроек:\n%2",
     "设置中的服务器地址不是 https 地址，因此未被使用：\n%1\n\n本程序仅通过 https 与更新服务器通信。请修改设置文件中的 "
     "[Domain]: 行：\n%2"},
    {"The journal of jobs cannot be written (%1). Flashing goes on; what is done now is not recorded.",
     "Le journal des travaux ne peut pas être écrit (%1). La programmation continue\u00a0; ce qui est fait maintenant "
     "n'est pas consigné.",
     "Журнал работ недоступен для записи (%1). Прошивка продолжается; то, что делается сейчас, не записывается.",
     "无法写入作业日志（%1）。烧录可以继续；现在进行的操作不会被记录。"},
    {"%1 job(s) did not end: the program stopped while they ran. Tools > History shows them.",
     "%1 travail(s) ne s'est pas terminé\u00a0: le programme s'est arrêté pendant son exécution. Outils > Historique "
     "les montre.",
     "Работ, не завершённых из-за остановки программы: %1. Их показывает Инструменты > История.",
     "有 %1 项作业未完成：程序在其运行时停止。请在“工具 > 历史记录”中查看。"},
    {"The last flash of unit %2 (to version %1, started %3) was interrupted: the program stopped during it. The unit "
     "may hold part of an image: flash it again.",
     "La dernière programmation du module %2 (vers la version %1, commencée le %3) a été interrompue\u00a0: le "
     "programme s'est arrêté pendant celle-ci. Le module peut contenir une image partielle\u00a0: programmez-le à "
     "nouveau.",
     "Последняя прошивка модуля %2 (на версию %1, начата %3) была прервана: программа остановилась во время неё. "
     "Модуль может содержать часть образа: прошейте его снова.",
     "模块 %2 的上次烧录（至版本 %1，开始于 %3）被中断：程序在烧录过程中停止。模块可能只写入了部分固件：请重新烧录。"},
    {"The last flash of unit %2 (to version %1, started %3 on %4) did not finish: %5. The unit may hold part of an "
     "image: flash it again.",
     "La dernière programmation du module %2 (vers la version %1, commencée le %3 sur %4) ne s'est pas terminée\u00a0: "
     "%5. Le module peut contenir une image partielle\u00a0: programmez-le à nouveau.",
     "Последняя прошивка модуля %2 (на версию %1, начата %3 на %4) не завершилась: %5. Модуль может содержать часть "
     "образа: прошейте его снова.",
     "模块 %2 的上次烧录（至版本 %1，于 %3 在 %4 开始）未完成：%5。模块可能只写入了部分固件：请重新烧录。"},
    {"History", "Historique", "История", "历史记录"},
};

} // namespace

QString windowText(WindowText text, int language)
{
    return QString::fromUtf8(kWindowTexts[text][language >= 1 && language <= 4 ? language - 1 : 0]);
}


QString flashFailureText(const SFlashFailure& failure, bool again, int l)
{
    QString cause;
    switch (CFlashSession::causeOf(failure.cause)) {
    case CFlashSession::Cause::Stopped:
        cause = windowText(CauseStopped, l);
        break;
    case CFlashSession::Cause::Unplugged:
        cause = windowText(CauseUnplugged, l);
        break;
    case CFlashSession::Cause::ReadBackDiffers:
        cause = windowText(CauseReadBack, l);
        break;
    case CFlashSession::Cause::ProgrammerSilent:
        cause = windowText(CauseProgrammer, l);
        break;
    case CFlashSession::Cause::Other:
        cause = windowText(CauseOther, l).arg(failure.cause);
        break;
    }
    const QString percent = QString::number(failure.percent());
    const QString done = QString::number(failure.done);
    const QString total = QString::number(failure.total);
    if (!again)
        return windowText(TextFlashFailed, l).arg(failure.toVersion, failure.serial, percent, done, total, cause);
    const QString when = QLocale().toString(failure.when.toLocalTime(), QLocale::ShortFormat);
    return windowText(TextFlashFailedBefore, l).arg(failure.toVersion, failure.serial, percent, done, total, cause, when);
}
