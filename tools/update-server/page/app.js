/* Tarvex Manager page: the programmer and the unit, the unit's firmware list, flashing and settings.
 *
 * The program sets window.qtObj (its bridge object) and fires "qtobjready" on window, before or after the
 * document is parsed. Every status document the program sends replaces the previous one and the whole page
 * is drawn again from it; the page keeps only what a single document cannot tell: the flash it asked for,
 * the last error shown, the settings it asked to change, the configuration request it made and the catalogue it read.
 * Without qtObj (an ordinary browser) the page stays calm and asks to be opened in Tarvex Manager.
 * Text from the document or the catalogue only ever reaches the page through textContent.
 */
(function () {
    'use strict';

    var LANGS = ['en', 'fr', 'ru', 'zh'];
    var LOCALES = { en: 'en-GB', fr: 'fr-FR', ru: 'ru-RU', zh: 'zh-CN' };
    var SITE = 'https://ovelia.example/';
    var SETTING_WAIT_MS = 8000;   // a setting asked for shows as chosen until the program confirms it, or this long
    var FLASH_WAIT_MS = 30000;    // a flash asked for keeps the buttons off until it starts, or this long
    var BROWSER_WAIT_MS = 1500;   // how long to wait for the bridge before telling the user to open the program
    var CONFIG_WAIT_MS = 120000;  // a configuration request keeps the buttons off until it ends, or this long
                                  // (a restore writes a page every 5 s: eleven blocks take about a minute)
    var RETRY_CODES = ['22', '50']; // the program is already trying again: a notice, not a failure

    var TEXTS = {
        en: {
            docTitle: 'Tarvex Manager',
            brandSub: 'Firmware updates',
            programmer: 'Programmer',
            unit: 'Unit',
            connected: 'Connected',
            notConnected: 'Not connected',
            plugHint: 'Plug the Tarvex into a USB port.',
            firmware: 'Firmware',
            serial: 'Serial',
            noUnit: 'No unit connected',
            noUnitHint: 'Connect a unit to the Tarvex to see its firmware.',
            waiting: 'Connecting to Tarvex Manager…',
            browserTitle: 'Open this page in Tarvex Manager',
            browserText: 'This page is the firmware screen of Tarvex Manager. Start Tarvex Manager on the computer the Tarvex programmer is plugged into; the page opens there by itself.',
            listTitle: 'Available firmware',
            colVersion: 'Version',
            colDate: 'Date',
            colSize: 'Size',
            colDetails: 'Details',
            colAction: 'Action',
            installed: 'Installed',
            flash: 'Flash',
            kb: '{n} KB',
            noChecksum: 'No checksum: this file cannot be flashed.',
            listLoading: 'Loading the firmware list…',
            listError: 'The firmware list could not be loaded.',
            retry: 'Try again',
            listEmpty: 'No firmware is available for this unit.',
            listNoUnit: 'Connect a unit to see the firmware available for it.',
            progressTitle: 'Flashing',
            preparing: 'Preparing firmware {v}…',
            preparingAny: 'Preparing the firmware…',
            flashing: 'Flashing firmware {v}. Do not unplug the unit.',
            flashingAny: 'Flashing the firmware. Do not unplug the unit.',
            finished: 'Flashing finished. Unplug the unit.',
            failed: 'Flashing failed. Check the connections, then try again.',
            cfgTitle: 'Unit configuration',
            cfgIntro: 'Read the unit\u2019s configuration, save it on the update server, or write the saved one back into the unit.',
            cfgRead: 'Read from unit',
            cfgSave: 'Save to server',
            cfgRestore: 'Restore from server',
            cfgReading: 'Reading the configuration from the unit…',
            cfgReadDone: 'Configuration read from the unit.',
            cfgReadBlocks: 'Configuration read from the unit. Memory blocks: {n}.',
            cfgUploading: 'Saving the configuration to the server… {p}%',
            cfgSaveDone: 'Configuration saved to the server.',
            cfgFetching: 'Fetching the saved configuration and writing it into the unit… This can take a minute. Do not unplug the unit.',
            cfgWriting: 'Writing the configuration into the unit… {p}%. Do not unplug the unit.',
            cfgRestoreDone: 'Configuration restored into the unit.',
            cfgReadFailed: 'Reading the configuration failed.',
            cfgSaveFailed: 'Saving the configuration failed.',
            cfgRestoreFailed: 'Restoring the configuration failed.',
            cfgLate: 'The operation did not finish within a minute. Check the connection to the unit, then try again.',
            cfgNoUnit: 'Connect a unit to read or restore its configuration.',
            cfgWaitFlash: 'Available once the flash is over.',
            tConfig: 'Configuration problem',
            e1Restore: 'The saved configuration did not pass its checks. Nothing was written to the unit.',
            e22Restore: 'The saved configuration is not in a form this unit can take. Nothing was written to the unit.',
            settings: 'Settings',
            language: 'Language',
            mode: 'Connection mode',
            bypass: 'Bypass',
            remote: 'Remote starter',
            power: 'Unit power',
            on: 'On',
            off: 'Off',
            visit: 'Visit ovelia.example',
            dismiss: 'Dismiss',
            code: 'Code {c}',
            tRetry: 'Trying again',
            tFile: 'Firmware file problem',
            tNetwork: 'Network problem',
            tUnit: 'Unit communication',
            tError: 'Something went wrong',
            e22: 'The server did not answer. Trying again (attempt {n}).',
            e22any: 'The server did not answer. Trying again.',
            e31: 'The firmware file was empty. Start the flash again.',
            e32: 'The firmware file did not match its checksum. Start the flash again to download it again.',
            e33: 'The firmware file is damaged: one of its records is not valid. Start the flash again to download it again.',
            e50: 'The previous download failed. Downloading the firmware again.',
            e501: 'The unit\u2019s configuration did not arrive in time. Check the connection to the unit, then try again.',
            e90: 'The options were sent before they were read from the unit. Wait until the unit has been read, then try again.',
            e1: 'The unit did not answer in time. Check the connection, then try again.',
            e2: 'The unit is disconnected. Connect it again, then try again.',
            e5: 'The configuration transfer ended early. Check the connection to the unit, then try again.',
            eUnknown: 'An unexpected error occurred (code {c}).',
            netRefused: 'The update server refused the connection. Try again in a moment.',
            netClosed: 'The update server closed the connection. Try again in a moment.',
            netHost: 'The update server could not be found. Check the internet connection.',
            netTimeout: 'The update server took too long to answer. Check the internet connection.',
            netCert: 'The server\u2019s certificate is not trusted, so the connection was stopped.',
            netTemp: 'The network is not available at the moment. Check the internet connection.',
            netProxy: 'The proxy server could not be used. Check the proxy settings.',
            netNotFound: 'The file was not found on the update server.',
            netDenied: 'The update server refused the request.',
            netServer: 'The update server had a problem. Try again later.',
            netDefault: 'Could not reach the update server. Check the internet connection.',
            ncTitle: 'Contacting the update server…',
            ncText: 'Tarvex Manager is connecting to the update server. The firmware screen appears as soon as the server answers.',
            ncHint: 'If this takes more than a minute, check the internet connection.'
        },
        fr: {
            docTitle: 'Tarvex Manager',
            brandSub: 'Mises à jour du micrologiciel',
            programmer: 'Programmateur',
            unit: 'Module',
            connected: 'Connecté',
            notConnected: 'Non connecté',
            plugHint: 'Branchez le Tarvex sur un port USB.',
            firmware: 'Micrologiciel',
            serial: 'N° de série',
            noUnit: 'Aucun module connecté',
            noUnitHint: 'Connectez un module au Tarvex pour voir son micrologiciel.',
            waiting: 'Connexion à Tarvex Manager…',
            browserTitle: 'Ouvrez cette page dans Tarvex Manager',
            browserText: 'Cette page est l\u2019écran des micrologiciels de Tarvex Manager. Lancez Tarvex Manager sur l\u2019ordinateur auquel le programmateur Tarvex est branché\u00a0; la page s\u2019y ouvre d\u2019elle-même.',
            listTitle: 'Micrologiciels disponibles',
            colVersion: 'Version',
            colDate: 'Date',
            colSize: 'Taille',
            colDetails: 'Détails',
            colAction: 'Action',
            installed: 'Installée',
            flash: 'Flasher',
            kb: '{n}\u00a0Ko',
            noChecksum: 'Pas de somme de contrôle\u00a0: ce fichier ne peut pas être flashé.',
            listLoading: 'Chargement de la liste des micrologiciels…',
            listError: 'La liste des micrologiciels n\u2019a pas pu être chargée.',
            retry: 'Réessayer',
            listEmpty: 'Aucun micrologiciel n\u2019est disponible pour ce module.',
            listNoUnit: 'Connectez un module pour voir les micrologiciels disponibles.',
            progressTitle: 'Programmation',
            preparing: 'Préparation du micrologiciel {v}…',
            preparingAny: 'Préparation du micrologiciel…',
            flashing: 'Programmation du micrologiciel {v}. Ne débranchez pas le module.',
            flashingAny: 'Programmation du micrologiciel. Ne débranchez pas le module.',
            finished: 'Programmation terminée. Débranchez le module.',
            failed: 'La programmation a échoué. Vérifiez les branchements, puis réessayez.',
            cfgTitle: 'Configuration du module',
            cfgIntro: 'Lisez la configuration du module, enregistrez-la sur le serveur de mise à jour ou réécrivez dans le module la configuration enregistrée.',
            cfgRead: 'Lire depuis le module',
            cfgSave: 'Enregistrer sur le serveur',
            cfgRestore: 'Restaurer depuis le serveur',
            cfgReading: 'Lecture de la configuration du module…',
            cfgReadDone: 'Configuration lue depuis le module.',
            cfgReadBlocks: 'Configuration lue depuis le module. Blocs mémoire\u00a0: {n}.',
            cfgUploading: 'Enregistrement de la configuration sur le serveur… {p}\u00a0%',
            cfgSaveDone: 'Configuration enregistrée sur le serveur.',
            cfgFetching: 'Récupération de la configuration enregistrée et écriture dans le module… Cela peut prendre une minute. Ne débranchez pas le module.',
            cfgWriting: 'Écriture de la configuration dans le module… {p}\u00a0%. Ne débranchez pas le module.',
            cfgRestoreDone: 'Configuration restaurée dans le module.',
            cfgReadFailed: 'La lecture de la configuration a échoué.',
            cfgSaveFailed: 'L\u2019enregistrement de la configuration a échoué.',
            cfgRestoreFailed: 'La restauration de la configuration a échoué.',
            cfgLate: 'L\u2019opération ne s\u2019est pas terminée au bout d\u2019une minute. Vérifiez la connexion au module, puis réessayez.',
            cfgNoUnit: 'Connectez un module pour lire ou restaurer sa configuration.',
            cfgWaitFlash: 'Disponible une fois la programmation terminée.',
            tConfig: 'Problème de configuration',
            e1Restore: 'La configuration enregistrée n\u2019a pas passé les contrôles. Rien n\u2019a été écrit dans le module.',
            e22Restore: 'La configuration enregistrée n\u2019est pas sous une forme que ce module peut accepter. Rien n\u2019a été écrit dans le module.',
            settings: 'Réglages',
            language: 'Langue',
            mode: 'Mode de connexion',
            bypass: 'Bypass',
            remote: 'Démarreur à distance',
            power: 'Alimentation du module',
            on: 'Marche',
            off: 'Arrêt',
            visit: 'Visiter ovelia.example',
            dismiss: 'Fermer',
            code: 'Code {c}',
            tRetry: 'Nouvelle tentative',
            tFile: 'Problème de fichier',
            tNetwork: 'Problème de réseau',
            tUnit: 'Communication avec le module',
            tError: 'Une erreur est survenue',
            e22: 'Le serveur n\u2019a pas répondu. Nouvelle tentative (essai {n}).',
            e22any: 'Le serveur n\u2019a pas répondu. Nouvelle tentative en cours.',
            e31: 'Le fichier du micrologiciel était vide. Relancez la programmation.',
            e32: 'Le fichier du micrologiciel ne correspond pas à sa somme de contrôle. Relancez la programmation pour le télécharger à nouveau.',
            e33: 'Le fichier du micrologiciel est endommagé\u00a0: un de ses enregistrements n\u2019est pas valide. Relancez la programmation pour le télécharger à nouveau.',
            e50: 'Le téléchargement précédent a échoué. Nouveau téléchargement du micrologiciel en cours.',
            e501: 'La configuration du module n\u2019est pas arrivée à temps. Vérifiez la connexion au module, puis réessayez.',
            e90: 'Les options ont été envoyées avant d\u2019avoir été lues. Attendez la lecture du module, puis réessayez.',
            e1: 'Le module n\u2019a pas répondu à temps. Vérifiez la connexion, puis réessayez.',
            e2: 'Le module est déconnecté. Rebranchez-le, puis réessayez.',
            e5: 'Le transfert de la configuration s\u2019est terminé trop tôt. Vérifiez la connexion au module, puis réessayez.',
            eUnknown: 'Une erreur inattendue est survenue (code {c}).',
            netRefused: 'Le serveur de mise à jour a refusé la connexion. Réessayez dans un instant.',
            netClosed: 'Le serveur de mise à jour a fermé la connexion. Réessayez dans un instant.',
            netHost: 'Le serveur de mise à jour est introuvable. Vérifiez la connexion Internet.',
            netTimeout: 'Le serveur de mise à jour a mis trop de temps à répondre. Vérifiez la connexion Internet.',
            netCert: 'Le certificat du serveur n\u2019est pas reconnu comme fiable\u00a0; la connexion a été interrompue.',
            netTemp: 'Le réseau n\u2019est pas disponible pour le moment. Vérifiez la connexion Internet.',
            netProxy: 'Le serveur proxy n\u2019a pas pu être utilisé. Vérifiez les réglages du proxy.',
            netNotFound: 'Le fichier est introuvable sur le serveur de mise à jour.',
            netDenied: 'Le serveur de mise à jour a refusé la demande.',
            netServer: 'Le serveur de mise à jour a rencontré un problème. Réessayez plus tard.',
            netDefault: 'Impossible de joindre le serveur de mise à jour. Vérifiez la connexion Internet.',
            ncTitle: 'Connexion au serveur de mise à jour…',
            ncText: 'Tarvex Manager se connecte au serveur de mise à jour. L\u2019écran des micrologiciels s\u2019affiche dès que le serveur répond.',
            ncHint: 'Si cela prend plus d\u2019une minute, vérifiez la connexion Internet.'
        },
        ru: {
            docTitle: 'Tarvex Manager',
            brandSub: 'Обновление прошивки',
            programmer: 'Программатор',
            unit: 'Блок',
            connected: 'Подключён',
            notConnected: 'Не подключён',
            plugHint: 'Подключите Tarvex к USB-порту.',
            firmware: 'Прошивка',
            serial: 'Серийный номер',
            noUnit: 'Блок не подключён',
            noUnitHint: 'Подключите блок к Tarvex, чтобы увидеть его прошивку.',
            waiting: 'Подключение к Tarvex Manager…',
            browserTitle: 'Откройте эту страницу в Tarvex Manager',
            browserText: 'Эта страница — экран прошивки программы Tarvex Manager. Запустите Tarvex Manager на компьютере, к которому подключён программатор Tarvex; страница откроется там сама.',
            listTitle: 'Доступные прошивки',
            colVersion: 'Версия',
            colDate: 'Дата',
            colSize: 'Размер',
            colDetails: 'Описание',
            colAction: 'Действие',
            installed: 'Установлена',
            flash: 'Прошить',
            kb: '{n}\u00a0КБ',
            noChecksum: 'Нет контрольной суммы: этот файл нельзя записать.',
            listLoading: 'Загрузка списка прошивок…',
            listError: 'Не удалось загрузить список прошивок.',
            retry: 'Повторить',
            listEmpty: 'Для этого блока нет доступных прошивок.',
            listNoUnit: 'Подключите блок, чтобы увидеть доступные для него прошивки.',
            progressTitle: 'Прошивка',
            preparing: 'Подготовка прошивки {v}…',
            preparingAny: 'Подготовка прошивки…',
            flashing: 'Запись прошивки {v}. Не отключайте блок.',
            flashingAny: 'Запись прошивки. Не отключайте блок.',
            finished: 'Прошивка завершена. Отключите блок.',
            failed: 'Не удалось прошить блок. Проверьте подключение и попробуйте снова.',
            cfgTitle: 'Конфигурация блока',
            cfgIntro: 'Считайте конфигурацию блока, сохраните её на сервере обновлений или запишите сохранённую обратно в блок.',
            cfgRead: 'Считать с блока',
            cfgSave: 'Сохранить на сервере',
            cfgRestore: 'Восстановить с сервера',
            cfgReading: 'Чтение конфигурации блока…',
            cfgReadDone: 'Конфигурация считана с блока.',
            cfgReadBlocks: 'Конфигурация считана с блока. Блоков памяти: {n}.',
            cfgUploading: 'Сохранение конфигурации на сервере… {p}%',
            cfgSaveDone: 'Конфигурация сохранена на сервере.',
            cfgFetching: 'Загрузка сохранённой конфигурации и запись в блок… Это может занять минуту. Не отключайте блок.',
            cfgWriting: 'Запись конфигурации в блок… {p}%. Не отключайте блок.',
            cfgRestoreDone: 'Конфигурация восстановлена в блоке.',
            cfgReadFailed: 'Не удалось считать конфигурацию.',
            cfgSaveFailed: 'Не удалось сохранить конфигурацию.',
            cfgRestoreFailed: 'Не удалось восстановить конфигурацию.',
            cfgLate: 'Операция не завершилась за минуту. Проверьте подключение к блоку и попробуйте снова.',
            cfgNoUnit: 'Подключите блок, чтобы считать или восстановить его конфигурацию.',
            cfgWaitFlash: 'Станет доступно после окончания прошивки.',
            tConfig: 'Проблема с конфигурацией',
            e1Restore: 'Сохранённая конфигурация не прошла проверку. В блок ничего не записано.',
            e22Restore: 'Сохранённая конфигурация в таком виде не подходит для этого блока. В блок ничего не записано.',
            settings: 'Настройки',
            language: 'Язык',
            mode: 'Режим подключения',
            bypass: 'Байпас',
            remote: 'Автозапуск',
            power: 'Питание блока',
            on: 'Вкл.',
            off: 'Выкл.',
            visit: 'Перейти на ovelia.example',
            dismiss: 'Закрыть',
            code: 'Код {c}',
            tRetry: 'Повторная попытка',
            tFile: 'Проблема с файлом прошивки',
            tNetwork: 'Проблема с сетью',
            tUnit: 'Связь с блоком',
            tError: 'Произошла ошибка',
            e22: 'Сервер не ответил. Пробуем снова (попытка {n}).',
            e22any: 'Сервер не ответил. Пробуем снова.',
            e31: 'Файл прошивки оказался пустым. Запустите прошивку ещё раз.',
            e32: 'Файл прошивки не совпадает с контрольной суммой. Запустите прошивку ещё раз, чтобы загрузить его заново.',
            e33: 'Файл прошивки повреждён: одна из записей недействительна. Запустите прошивку ещё раз, чтобы загрузить его заново.',
            e50: 'Предыдущая загрузка не удалась. Прошивка загружается заново.',
            e501: 'Конфигурация блока не поступила вовремя. Проверьте подключение к блоку и попробуйте снова.',
            e90: 'Параметры были отправлены до того, как их прочитали. Дождитесь чтения блока и попробуйте снова.',
            e1: 'Блок не ответил вовремя. Проверьте подключение и попробуйте снова.',
            e2: 'Блок отключён. Подключите его и попробуйте снова.',
            e5: 'Передача конфигурации завершилась раньше времени. Проверьте подключение к блоку и попробуйте снова.',
            eUnknown: 'Произошла непредвиденная ошибка (код {c}).',
            netRefused: 'Сервер обновлений отклонил соединение. Попробуйте чуть позже.',
            netClosed: 'Сервер обновлений закрыл соединение. Попробуйте чуть позже.',
            netHost: 'Сервер обновлений не найден. Проверьте подключение к интернету.',
            netTimeout: 'Сервер обновлений слишком долго не отвечал. Проверьте подключение к интернету.',
            netCert: 'Сертификат сервера не является доверенным, поэтому соединение прервано.',
            netTemp: 'Сеть сейчас недоступна. Проверьте подключение к интернету.',
            netProxy: 'Не удалось использовать прокси-сервер. Проверьте настройки прокси.',
            netNotFound: 'Файл не найден на сервере обновлений.',
            netDenied: 'Сервер обновлений отклонил запрос.',
            netServer: 'На сервере обновлений возникла проблема. Попробуйте позже.',
            netDefault: 'Не удалось связаться с сервером обновлений. Проверьте подключение к интернету.',
            ncTitle: 'Подключение к серверу обновлений…',
            ncText: 'Tarvex Manager подключается к серверу обновлений. Экран прошивки появится, как только сервер ответит.',
            ncHint: 'Если это занимает больше минуты, проверьте подключение к интернету.'
        },
        zh: {
            docTitle: 'Tarvex Manager',
            brandSub: '固件更新',
            programmer: '编程器',
            unit: '模块',
            connected: '已连接',
            notConnected: '未连接',
            plugHint: '请将 Tarvex 插入 USB 端口。',
            firmware: '固件',
            serial: '序列号',
            noUnit: '未连接模块',
            noUnitHint: '将模块连接到 Tarvex 即可查看其固件。',
            waiting: '正在连接 Tarvex Manager…',
            browserTitle: '请在 Tarvex Manager 中打开此页面',
            browserText: '此页面是 Tarvex Manager 的固件界面。请在连接了 Tarvex 编程器的电脑上启动 Tarvex Manager，页面会在程序中自动打开。',
            listTitle: '可用固件',
            colVersion: '版本',
            colDate: '日期',
            colSize: '大小',
            colDetails: '说明',
            colAction: '操作',
            installed: '已安装',
            flash: '刷写',
            kb: '{n} KB',
            noChecksum: '缺少校验和，无法刷写此文件。',
            listLoading: '正在加载固件列表…',
            listError: '无法加载固件列表。',
            retry: '重试',
            listEmpty: '此模块暂无可用固件。',
            listNoUnit: '连接模块后即可查看其可用固件。',
            progressTitle: '刷写',
            preparing: '正在准备固件 {v}…',
            preparingAny: '正在准备固件…',
            flashing: '正在刷写固件 {v}。请勿拔下模块。',
            flashingAny: '正在刷写固件。请勿拔下模块。',
            finished: '刷写完成。请拔下模块。',
            failed: '刷写失败。请检查连接后重试。',
            cfgTitle: '模块配置',
            cfgIntro: '读取模块配置、保存到更新服务器，或将已保存的配置写回模块。',
            cfgRead: '从模块读取',
            cfgSave: '保存到服务器',
            cfgRestore: '从服务器恢复',
            cfgReading: '正在读取模块配置…',
            cfgReadDone: '已从模块读取配置。',
            cfgReadBlocks: '已从模块读取配置，共 {n} 个存储块。',
            cfgUploading: '正在将配置保存到服务器… {p}%',
            cfgSaveDone: '配置已保存到服务器。',
            cfgFetching: '正在获取已保存的配置并写入模块…可能需要一分钟。请勿拔下模块。',
            cfgWriting: '正在将配置写入模块… {p}%。请勿拔下模块。',
            cfgRestoreDone: '配置已恢复到模块。',
            cfgReadFailed: '读取配置失败。',
            cfgSaveFailed: '保存配置失败。',
            cfgRestoreFailed: '恢复配置失败。',
            cfgLate: '操作在一分钟内未完成。请检查与模块的连接后重试。',
            cfgNoUnit: '连接模块后即可读取或恢复其配置。',
            cfgWaitFlash: '刷写结束后即可使用。',
            tConfig: '配置问题',
            e1Restore: '已保存的配置未通过校验，未向模块写入任何内容。',
            e22Restore: '已保存的配置格式不适用于此模块，未向模块写入任何内容。',
            settings: '设置',
            language: '语言',
            mode: '连接模式',
            bypass: '旁路',
            remote: '远程启动',
            power: '模块供电',
            on: '开',
            off: '关',
            visit: '访问 ovelia.example',
            dismiss: '关闭',
            code: '代码 {c}',
            tRetry: '正在重试',
            tFile: '固件文件问题',
            tNetwork: '网络问题',
            tUnit: '模块通信',
            tError: '出现错误',
            e22: '服务器没有响应，正在重试（第 {n} 次）。',
            e22any: '服务器没有响应，正在重试。',
            e31: '固件文件为空。请重新开始刷写。',
            e32: '固件文件与其校验和不符。请重新开始刷写以再次下载。',
            e33: '固件文件已损坏：其中一条记录无效。请重新开始刷写以再次下载。',
            e50: '上一次下载失败，正在重新下载固件。',
            e501: '模块配置未能及时送达。请检查与模块的连接后重试。',
            e90: '选项在读取之前就已发送。请等待模块读取完成后重试。',
            e1: '模块未能及时响应。请检查连接后重试。',
            e2: '模块已断开连接。请重新连接后重试。',
            e5: '配置传输提前结束。请检查与模块的连接后重试。',
            eUnknown: '发生意外错误（代码 {c}）。',
            netRefused: '更新服务器拒绝了连接。请稍后重试。',
            netClosed: '更新服务器关闭了连接。请稍后重试。',
            netHost: '找不到更新服务器。请检查网络连接。',
            netTimeout: '更新服务器响应超时。请检查网络连接。',
            netCert: '服务器证书不受信任，连接已中止。',
            netTemp: '网络暂时不可用。请检查网络连接。',
            netProxy: '无法使用代理服务器。请检查代理设置。',
            netNotFound: '在更新服务器上找不到该文件。',
            netDenied: '更新服务器拒绝了请求。',
            netServer: '更新服务器出现问题。请稍后重试。',
            netDefault: '无法连接到更新服务器。请检查网络连接。',
            ncTitle: '正在连接更新服务器…',
            ncText: 'Tarvex Manager 正在连接更新服务器。服务器响应后将立即显示固件界面。',
            ncHint: '如果超过一分钟仍未完成，请检查网络连接。'
        }
    };

    // ---- state -------------------------------------------------------------------------------------------

    var page = 'main';        // the body's data-page: "main" or "noconnect"
    var domReady = false;
    var bridge = null;        // window.qtObj once connected
    var mode = 'waiting';     // "waiting" for the bridge, "program" with it, "browser" without it
    var doc = null;           // the last status document, normalised
    var lang = 'en';
    var pending = {};         // setting -> {value, until}: asked for, not confirmed yet
    // stale: the update status a newly connected unit came with, left over from before; not this unit's
    // installed: the unit's version when the page asked for a flash; the document names the version asked for
    // from then on, and the unit runs it only once the flash is done
    var flash = { phase: 'idle', version: '', progress: 0, request: null, stale: '', installed: '' };
    var shownError = null;    // {code, subcode, retries, config}: stays until dismissed, replaced or outdated
    // the configuration request the page made: op 1 read, 2 save, 3 restore; phase idle, busy, done or failed;
    // late: it failed by running out of time; blocks: the memory blocks of the record read, '' if not told
    var cfg = { op: 0, phase: 'idle', until: 0, late: false, blocks: '' };
    var catalogue = { serial: '', state: 'none', product: null, files: [], token: 0 };
    var listKey = '';         // what the firmware rows were last drawn from
    var sweepTimer = 0;

    // ---- helpers -----------------------------------------------------------------------------------------

    function $(id) { return document.getElementById(id); }

    function str(value) {
        return value === undefined || value === null ? '' : String(value).trim();
    }

    function pick(obj, path) {
        for (var i = 0; i < path.length; i++) {
            if (!obj || typeof obj !== 'object')
                return undefined;
            obj = obj[path[i]];
        }
        return obj;
    }

    function t(key, params) {
        var table = TEXTS[lang] || TEXTS.en;
        var text = table[key] !== undefined ? table[key] : (TEXTS.en[key] !== undefined ? TEXTS.en[key] : key);
        if (params) {
            text = text.replace(/\{(\w+)\}/g, function (whole, name) {
                return params[name] !== undefined ? String(params[name]) : whole;
            });
        }
        return text;
    }

    function setText(id, text) {
        var el = $(id);
        if (el && el.textContent !== text)
            el.textContent = text;
    }

    function show(id, visible) {
        var el = $(id);
        if (el)
            el.hidden = !visible;
    }

    function now() { return Date.now(); }

    function isMd5(text) { return /^[0-9a-fA-F]{32}$/.test(text); }

    function formatKb(bytes) {
        if (!isFinite(bytes) || bytes < 0)
            return '';
        var kb = bytes / 1024;
        var digits = kb < 100 ? 1 : 0;
        var number;
        try {
            number = new Intl.NumberFormat(LOCALES[lang] || 'en-GB',
                { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(kb);
        } catch (e) {
            number = kb.toFixed(digits);
        }
        return t('kb', { n: number });
    }

    // ---- the status document -----------------------------------------------------------------------------

    function normalise(raw) {
        var language = str(raw.language).toLowerCase();
        return {
            usb: str(raw.usb) === '1',
            language: LANGS.indexOf(language) >= 0 ? language : 'en',
            tarvex: {
                serial: str(pick(raw, ['tarvex', 'serial'])),
                fwversion: str(pick(raw, ['tarvex', 'fwversion']))
            },
            specialunit: str(raw.specialunit) === '1' ? '1' : '0',
            unitpower: str(raw.unitpower) === '1' ? '1' : '0',
            device: {
                serial: str(pick(raw, ['device', 'serial'])),
                version: str(pick(raw, ['device', 'firmware', 'version'])),
                status: str(pick(raw, ['device', 'firmware', 'update', 'status'])) || '0',
                progress: Math.max(0, Math.min(100,
                    parseInt(str(pick(raw, ['device', 'firmware', 'update', 'progress'])), 10) || 0)),
                config: {
                    md5: str(pick(raw, ['device', 'config', 'md5'])),
                    status: str(pick(raw, ['device', 'config', 'update', 'status'])) || '0',
                    progress: Math.max(0, Math.min(100,
                        parseInt(str(pick(raw, ['device', 'config', 'update', 'progress'])), 10) || 0))
                }
            },
            error: {
                code: str(pick(raw, ['error', 'code'])),
                subcode: str(pick(raw, ['error', 'subcode'])),
                retries: str(pick(raw, ['error', 'retries']))
            }
        };
    }

    function onStatus(json) {
        var raw;
        try {
            raw = typeof json === 'string' ? JSON.parse(json) : json;
        } catch (e) {
            if (window.console)
                console.warn('Tarvex page: a status document that is not JSON was ignored');
            return;
        }
        if (!raw || typeof raw !== 'object')
            return;
        var next = normalise(raw);
        track(doc, next);
        doc = next;
        lang = next.language;
        render();
    }

    // A retry code is a notice while the program tries again; a restore refused with 22 is final.
    function isRetry(code, configOp) {
        return RETRY_CODES.indexOf(code) >= 0 && !(code === '22' && configOp === 3);
    }

    // The record text starts "[Data;0x00;<blocks>;<digest>;...": the block count if it is there.
    function recordBlocks(record) {
        var field = str(record.split(';')[2]);
        return /^\d+$/.test(field) ? String(parseInt(field, 10)) : '';
    }

    // Follows the configuration request the page made; returns it (1 to 3) if this document may answer it,
    // 0 otherwise. The program also moves the configuration status for its own reasons: only a request
    // under way is followed.
    function trackConfig(prev, next) {
        if (!prev || prev.device.serial !== next.device.serial) {
            cfg = { op: 0, phase: 'idle', until: 0, late: false, blocks: '' };
            return 0;
        }
        if (cfg.phase !== 'busy')
            return 0;
        var op = cfg.op;
        var config = next.device.config;
        var code = next.error.code;
        if (code !== '' && code !== '0' && !isRetry(code, op)) {
            cfg.phase = 'failed';
        } else if (op === 1 && config.md5 !== '') {
            cfg.blocks = recordBlocks(config.md5);
            cfg.phase = 'done';
        } else if (op === 2 && config.md5 !== '' && config.progress === 100) {
            cfg.phase = 'done';
        } else if (op === 3 && config.status === '3' && config.progress === 100) {
            cfg.phase = 'done';
        }
        return op;
    }

    // What a single document cannot tell: how the flash went, which error to keep showing, which settings
    // are still on their way, which catalogue to read, how the configuration request went.
    function track(prev, next) {
        var dev = next.device;
        var configOp = trackConfig(prev, next);
        if (!prev || prev.device.serial !== dev.serial) {
            if (dev.status !== '1') {
                // A unit gone in the middle of a flash is a failed flash; otherwise the new unit starts afresh.
                flash.phase = flash.phase === 'flashing' && dev.status !== '3' ? 'failed' : 'idle';
                if (flash.phase === 'idle') {
                    flash.version = '';
                    flash.progress = 0;
                }
            }
            flash.request = null;
            flash.installed = '';
            flash.stale = prev && dev.status !== '1' ? dev.status : '';
        } else if (flash.stale && dev.status !== flash.stale) {
            flash.stale = '';
        }

        var code = next.error.code;
        var failedCode = code !== '' && code !== '0' && RETRY_CODES.indexOf(code) < 0;

        if (dev.status === '1') {
            if (flash.request) {
                flash.version = flash.request.version;
                flash.request = null;
            } else if (flash.phase !== 'flashing') {
                flash.version = '';
            }
            flash.phase = 'flashing';
            flash.progress = dev.progress;
        } else if (flash.request) {
            // An answer to the request may still carry the state of the flash before it.
            if (failedCode) {
                flash.request = null;
                flash.phase = 'failed';
            }
        } else if (dev.status === '3' && !flash.stale) {
            flash.phase = 'done';
            flash.progress = 100;
        } else if (flash.phase === 'flashing') {
            flash.phase = 'failed';
        }

        if (code !== '' && code !== '0') {
            shownError = { code: code, subcode: next.error.subcode, retries: next.error.retries, config: configOp };
        } else if (shownError && isRetry(shownError.code, shownError.config) &&
                   (dev.status === '3' || (dev.status === '1' && dev.progress > 0) ||
                    (shownError.config && configOp === shownError.config && cfg.phase === 'done'))) {
            shownError = null; // the retry worked
        }

        for (var key in pending) {
            if (Object.prototype.hasOwnProperty.call(pending, key) && next[key] === pending[key].value)
                delete pending[key];
        }

        if (page === 'main' && dev.serial !== catalogue.serial) {
            if (dev.serial)
                loadCatalogue(dev.serial);
            else
                catalogue = { serial: '', state: 'none', product: null, files: [], token: catalogue.token + 1 };
        }
    }

    // ---- talking to the program --------------------------------------------------------------------------

    function send(change) {
        if (!bridge || typeof bridge.setStatus !== 'function')
            return false;
        try {
            bridge.setStatus(JSON.stringify(change));
            return true;
        } catch (e) {
            if (window.console)
                console.error('Tarvex page: setStatus failed', e);
            return false;
        }
    }

    function scheduleSweep(ms) {
        clearTimeout(sweepTimer);
        sweepTimer = setTimeout(sweep, ms + 50);
    }

    // Forgets what the program never confirmed, so that the page shows the document again.
    function sweep() {
        var time = now();
        var next = Infinity;
        for (var key in pending) {
            if (!Object.prototype.hasOwnProperty.call(pending, key))
                continue;
            if (pending[key].until <= time)
                delete pending[key];
            else
                next = Math.min(next, pending[key].until - time);
        }
        if (flash.request) {
            if (flash.request.until <= time)
                flash.request = null;
            else
                next = Math.min(next, flash.request.until - time);
        }
        if (cfg.phase === 'busy') {
            if (cfg.until <= time) {
                cfg.phase = 'failed';
                cfg.late = true;
            } else {
                next = Math.min(next, cfg.until - time);
            }
        }
        if (next !== Infinity)
            scheduleSweep(next);
        render();
    }

    function askSetting(key, value) {
        var change = {};
        change[key] = value;
        if (!send(change))
            return;
        pending[key] = { value: value, until: now() + SETTING_WAIT_MS };
        scheduleSweep(SETTING_WAIT_MS);
        render();
    }

    function chooseLanguage(code) {
        if (LANGS.indexOf(code) < 0)
            return;
        if (mode === 'program') {
            if (!doc || doc.language !== code)
                askSetting('language', code);
        } else {
            lang = code; // no program to ask: the notice follows the choice at once
            render();
        }
    }

    // A unit just flashed must come out before the next flash: the program refuses it until then.
    // Nor is a unit flashed while its configuration is being read or written.
    function canFlash() {
        return mode === 'program' && !!doc && doc.usb && doc.device.serial !== '' &&
               doc.device.status !== '1' && !flash.request && flash.phase !== 'done' && cfg.phase !== 'busy';
    }

    // One configuration request at a time, and none while a flash is asked for or runs.
    function canConfig() {
        return mode === 'program' && !!doc && doc.device.serial !== '' && doc.device.status !== '1' &&
               !flash.request && cfg.phase !== 'busy';
    }

    function askConfig(op) {
        if (!canConfig() || (op !== 1 && op !== 2 && op !== 3))
            return;
        var before = cfg;
        var beforeError = shownError;
        cfg = { op: op, phase: 'busy', until: now() + CONFIG_WAIT_MS, late: false, blocks: '' };
        shownError = null;
        // The program passes a configuration status on only when it changes: the first message clears the last
        // record and status (a status of 0 does nothing), so the same request can be made again.
        var sent = send({ device: { config: { md5: '', update: { status: '0' } } } }) &&
                   send({ device: { config: { update: { status: String(op) } } } });
        if (!sent) {
            cfg = before;
            shownError = beforeError;
            render();
            return;
        }
        sweep(); // sets the timer for the new deadline and draws the page
    }

    // The version the unit runs, as far as the page can tell.
    function unitVersion() {
        if (!doc)
            return '';
        if (flash.installed && (flash.request || flash.phase === 'flashing' || flash.phase === 'failed'))
            return flash.installed;
        return doc.device.version;
    }

    function startFlash(file) {
        if (!canFlash() || !file.version || !isMd5(file.md5))
            return;
        var sent = send({ device: { firmware: { version: file.version,
                                                update: { md5: file.md5.toLowerCase(), status: '1' } } } });
        if (!sent)
            return;
        shownError = null;
        flash.installed = doc.device.version;
        flash.request = { version: file.version, until: now() + FLASH_WAIT_MS };
        flash.version = file.version;
        scheduleSweep(FLASH_WAIT_MS);
        render();
    }

    function openOutside(url) {
        if (send({ url: url }))
            return true;
        if (bridge && typeof bridge.openURL === 'function') {
            try {
                bridge.openURL(url);
                return true;
            } catch (e) { /* the link's own target is left */ }
        }
        return false;
    }

    // ---- the unit's catalogue ----------------------------------------------------------------------------

    function child(el, name) {
        for (var c = el ? el.firstElementChild : null; c; c = c.nextElementSibling) {
            if (c.localName === name)
                return c;
        }
        return null;
    }

    function childText(el, name) {
        var c = child(el, name);
        return c ? str(c.textContent) : '';
    }

    function parseCatalogue(text, serial) {
        var xml = new DOMParser().parseFromString(text, 'application/xml');
        if (!xml || !xml.documentElement || xml.getElementsByTagName('parsererror').length)
            throw new Error('not a catalogue');
        var products = Array.prototype.slice.call(xml.getElementsByTagName('product'));
        var product = null;
        for (var i = 0; i < products.length && !product; i++) {
            if (childText(products[i], 'serial').toLowerCase() === serial.toLowerCase())
                product = products[i];
        }
        product = product || products[0] || null;
        var files = [];
        var list = product ? child(product, 'files') : null;
        for (var f = list ? list.firstElementChild : null; f; f = f.nextElementSibling) {
            if (f.localName !== 'file')
                continue;
            var size = child(f, 'size');
            var bytes = size ? parseInt(size.getAttribute('bytes'), 10) : NaN;
            files.push({
                release: str(f.getAttribute('release')),
                version: childText(f, 'version'),
                md5: childText(f, 'md5'),
                bytes: bytes,
                date: childText(f, 'date').split(' ')[0],
                notes: childText(f, 'notes'),
                description: { en: childText(f, 'description_en'), fr: childText(f, 'description_fr') }
            });
        }
        return { part: product ? childText(product, 'part') : '', files: files };
    }

    function loadCatalogue(serial) {
        var token = catalogue.token + 1;
        catalogue = { serial: serial, state: 'loading', product: null, files: [], token: token };
        if (!/^[0-9A-Fa-f]{1,32}$/.test(serial) || typeof window.fetch !== 'function') {
            catalogue.state = 'error';
            return;
        }
        var url = new URL('firmware/all/' + encodeURIComponent(serial) + '.xml', document.baseURI).href;
        window.fetch(url, { cache: 'no-store', credentials: 'same-origin' })
            .then(function (reply) {
                if (!reply.ok)
                    throw new Error('HTTP ' + reply.status);
                return reply.text();
            })
            .then(function (text) {
                if (token !== catalogue.token)
                    return;
                var parsed = parseCatalogue(text, serial);
                catalogue.product = { part: parsed.part };
                catalogue.files = parsed.files;
                catalogue.state = 'ready';
                render();
            })
            .catch(function () {
                if (token !== catalogue.token)
                    return;
                catalogue.state = 'error';
                render();
            });
    }

    // ---- errors ------------------------------------------------------------------------------------------

    function networkReason(subcode) {
        var n = parseInt(subcode, 10);
        if (n === 1) return 'netRefused';
        if (n === 2) return 'netClosed';
        if (n === 3) return 'netHost';
        if (n === 4 || n === 5) return 'netTimeout';
        if (n === 6) return 'netCert';
        if (n === 7 || n === 8) return 'netTemp';
        if (n >= 101 && n <= 199) return 'netProxy';
        if (n === 203) return 'netNotFound';
        if (n === 201 || n === 204) return 'netDenied';
        if (n >= 401 && n <= 499) return 'netServer';
        return 'netDefault';
    }

    function describeError(err) {
        if (err.config === 3 && (err.code === '1' || err.code === '22'))
            return { level: 'error', title: t('tConfig'), text: t(err.code === '1' ? 'e1Restore' : 'e22Restore') };
        switch (err.code) {
        case '22':
            return { level: 'notice', title: t('tRetry'),
                     text: err.retries ? t('e22', { n: err.retries }) : t('e22any') };
        case '50':
            return { level: 'notice', title: t('tRetry'), text: t('e50') };
        case '31': case '32': case '33':
            return { level: 'error', title: t('tFile'), text: t('e' + err.code) };
        case '500':
            return { level: 'error', title: t('tNetwork'), text: t(networkReason(err.subcode)) };
        case '501': case '90': case '1': case '2': case '5':
            return { level: 'error', title: t('tUnit'), text: t('e' + err.code) };
        default:
            return { level: 'error', title: t('tError'), text: t('eUnknown', { c: err.code }) };
        }
    }

    // ---- drawing -----------------------------------------------------------------------------------------

    function render() {
        if (!domReady)
            return;
        var body = document.body;
        body.classList.toggle('is-waiting', mode === 'waiting');
        body.classList.toggle('is-program', mode === 'program');
        body.classList.toggle('is-browser', mode === 'browser');
        renderTexts();
        renderProgrammer();
        renderUnit();
        show('notice', mode === 'browser');
        if (page === 'main') {
            renderError();
            renderProgress();
            renderList();
            renderConfig();
            renderSettings();
        }
    }

    function renderTexts() {
        if (document.documentElement.lang !== lang)
            document.documentElement.lang = lang;
        var nodes = document.querySelectorAll('[data-i18n]');
        for (var i = 0; i < nodes.length; i++) {
            var text = t(nodes[i].getAttribute('data-i18n'));
            if (nodes[i].textContent !== text)
                nodes[i].textContent = text;
        }
        var title = page === 'noconnect' ? t('ncTitle') + ' · ' + t('docTitle') : t('docTitle');
        if (document.title !== title)
            document.title = title;
    }

    function setFact(id, value) {
        setText(id, value);
        var el = $(id);
        if (el && el.parentNode)
            el.parentNode.hidden = value === '';
    }

    function setDot(id, state) {
        var el = $(id);
        if (el)
            el.setAttribute('data-state', state);
    }

    function renderProgrammer() {
        if (!doc) {
            setDot('programmer-dot', 'unknown');
            setText('programmer-state', mode === 'waiting' || mode === 'program' ? t('waiting') : '—');
            setText('programmer-hint', '');
            setFact('programmer-fw', '');
            setFact('programmer-serial', '');
            return;
        }
        setDot('programmer-dot', doc.usb ? 'ok' : 'off');
        setText('programmer-state', doc.usb ? t('connected') : t('notConnected'));
        setText('programmer-hint', doc.usb ? '' : t('plugHint'));
        setFact('programmer-fw', doc.usb ? doc.tarvex.fwversion : '');
        setFact('programmer-serial', doc.usb ? doc.tarvex.serial : '');
    }

    function renderUnit() {
        var serial = doc ? doc.device.serial : '';
        if (!doc) {
            setDot('unit-dot', 'unknown');
            setText('unit-state', '—');
        } else {
            var part = serial && catalogue.serial === serial && catalogue.product ? catalogue.product.part : '';
            setDot('unit-dot', serial ? (flash.phase === 'flashing' || cfg.phase === 'busy' ? 'busy' : 'ok') : 'off');
            setText('unit-state', serial ? (part || t('connected')) : t('noUnit'));
        }
        setText('unit-hint', doc && !serial ? t('noUnitHint') : '');
        setFact('unit-fw', serial ? unitVersion() : '');
        setFact('unit-serial', serial);
    }

    function renderError() {
        var banner = $('error');
        if (!banner)
            return;
        if (!shownError || mode !== 'program') {
            banner.hidden = true;
            return;
        }
        var d = describeError(shownError);
        banner.hidden = false;
        banner.setAttribute('data-level', d.level);
        setText('error-title', d.title);
        setText('error-text', d.text);
        var code = shownError.code + (shownError.subcode && shownError.code === '500' ? ' · ' + shownError.subcode : '');
        setText('error-code', t('code', { c: code }));
    }

    function renderProgress() {
        var card = $('progress');
        if (!card)
            return;
        var phase = flash.request ? 'preparing' : flash.phase;
        if (mode !== 'program' || !doc || phase === 'idle') {
            card.hidden = true;
            return;
        }
        card.hidden = false;
        card.setAttribute('data-phase', phase);
        var v = flash.version;
        var text;
        var percent = flash.progress;
        if (phase === 'preparing') {
            text = v ? t('preparing', { v: v }) : t('preparingAny');
            percent = 0;
        } else if (phase === 'flashing') {
            text = v ? t('flashing', { v: v }) : t('flashingAny');
        } else if (phase === 'done') {
            text = t('finished');
            percent = 100;
        } else {
            text = t('failed');
        }
        setText('progress-text', text);
        setText('progress-percent', phase === 'preparing' ? '' : percent + '%');
        var fill = $('progress-fill');
        if (fill)
            fill.style.width = percent + '%';
        var bar = $('progress-bar');
        if (bar) {
            bar.setAttribute('aria-valuenow', String(percent));
            bar.setAttribute('aria-valuetext', text);
        }
    }

    function renderList() {
        var serial = doc ? doc.device.serial : '';
        var stateText = '';
        var showRetry = false;
        var rows = [];
        if (mode !== 'program' || !doc || !serial) {
            stateText = mode === 'program' && doc ? t('listNoUnit') : '';
        } else if (catalogue.state === 'loading') {
            stateText = t('listLoading');
        } else if (catalogue.state === 'error') {
            stateText = t('listError');
            showRetry = true;
        } else if (catalogue.state === 'ready' && catalogue.files.length === 0) {
            stateText = t('listEmpty');
        } else if (catalogue.state === 'ready') {
            rows = catalogue.files;
        }
        setText('list-state', stateText);
        show('list-state', stateText !== '');
        show('list-retry', showRetry);
        show('fw-table', rows.length > 0);

        var enabled = canFlash();
        var key = JSON.stringify([catalogue.token, rows.length, lang, unitVersion(), enabled]);
        if (key === listKey)
            return;
        listKey = key;
        var tbody = $('fw-rows');
        if (!tbody)
            return;
        var fragment = document.createDocumentFragment();
        for (var i = 0; i < rows.length; i++)
            fragment.appendChild(row(rows[i], unitVersion(), enabled));
        tbody.textContent = '';
        tbody.appendChild(fragment);
    }

    function cell(tr, labelKey, className) {
        var td = document.createElement('td');
        td.setAttribute('data-label', t(labelKey));
        if (className)
            td.className = className;
        tr.appendChild(td);
        return td;
    }

    function span(parent, className, text) {
        var el = document.createElement('span');
        el.className = className;
        el.textContent = text;
        parent.appendChild(el);
        return el;
    }

    function row(file, installedVersion, enabled) {
        var tr = document.createElement('tr');
        var installed = file.version !== '' && file.version === installedVersion;
        if (installed)
            tr.className = 'is-installed';

        var version = cell(tr, 'colVersion', 'col-version');
        span(version, 'version', file.version || '—');
        if (installed)
            span(version, 'badge', t('installed'));
        if (file.release)
            span(version, 'release', file.release);

        cell(tr, 'colDate', 'col-date').textContent = file.date;
        cell(tr, 'colSize', 'col-size num').textContent = formatKb(file.bytes);

        var details = cell(tr, 'colDetails', 'col-details');
        var description = (lang === 'fr' && file.description.fr) ? file.description.fr : file.description.en;
        if (description)
            span(details, 'description', description);
        if (file.notes)
            span(details, 'notes', file.notes);

        var action = cell(tr, 'colAction', 'col-action');
        var button = document.createElement('button');
        button.type = 'button';
        button.className = 'button primary';
        button.textContent = t('flash');
        var usable = file.version !== '' && isMd5(file.md5);
        button.disabled = !enabled || !usable;
        if (!usable)
            button.title = t('noChecksum');
        button.addEventListener('click', function () { startFlash(file); });
        action.appendChild(button);
        return tr;
    }

    var CONFIG_TEXTS = {
        1: { done: 'cfgReadDone', failed: 'cfgReadFailed' },
        2: { done: 'cfgSaveDone', failed: 'cfgSaveFailed' },
        3: { done: 'cfgRestoreDone', failed: 'cfgRestoreFailed' }
    };

    function configText() {
        var config = doc ? doc.device.config : null;
        if (cfg.phase === 'busy') {
            if (cfg.op === 1)
                return t('cfgReading');
            if (cfg.op === 2)
                return config && config.md5 !== '' ? t('cfgUploading', { p: config.progress }) : t('cfgReading');
            return config && config.progress > 0 ? t('cfgWriting', { p: config.progress }) : t('cfgFetching');
        }
        if (cfg.phase === 'done')
            return cfg.op === 1 && cfg.blocks ? t('cfgReadBlocks', { n: cfg.blocks }) : t(CONFIG_TEXTS[cfg.op].done);
        if (cfg.phase === 'failed')
            return cfg.late ? t('cfgLate') : t(CONFIG_TEXTS[cfg.op].failed);
        if (mode !== 'program' || !doc)
            return '';
        if (doc.device.serial === '')
            return t('cfgNoUnit');
        if (doc.device.status === '1' || flash.request)
            return t('cfgWaitFlash');
        return '';
    }

    function renderConfig() {
        var card = $('config');
        if (!card)
            return;
        card.setAttribute('data-phase', cfg.phase);
        card.setAttribute('aria-busy', cfg.phase === 'busy' ? 'true' : 'false');
        var disabled = !canConfig();
        var buttons = card.querySelectorAll('button[data-config]');
        for (var i = 0; i < buttons.length; i++)
            buttons[i].disabled = disabled;
        setText('config-state', configText());
    }

    function setPressed(container, attr, value, disabled) {
        if (!container)
            return;
        var buttons = container.querySelectorAll('button[' + attr + ']');
        for (var i = 0; i < buttons.length; i++) {
            var on = buttons[i].getAttribute(attr) === value;
            buttons[i].setAttribute('aria-pressed', on ? 'true' : 'false');
            buttons[i].disabled = disabled;
        }
    }

    function wanted(key) {
        if (pending[key])
            return pending[key].value;
        return doc ? doc[key] : '';
    }

    function renderSettings() {
        var program = mode === 'program' && !!doc;
        // The unit is not switched over or powered off while it is flashed or its configuration is worked on.
        var busy = flash.phase === 'flashing' || !!flash.request || (doc && doc.device.status === '1') ||
                   cfg.phase === 'busy';
        var language = mode === 'program' ? (pending.language ? pending.language.value : (doc ? doc.language : '')) : lang;
        setPressed($('lang-switch'), 'data-lang', language, mode === 'waiting' || (mode === 'program' && !doc));
        setPressed($('mode-switch'), 'data-mode', program ? wanted('specialunit') : '', !program || busy);
        var modeSwitch = $('mode-switch');
        if (modeSwitch)
            modeSwitch.setAttribute('aria-busy', pending.specialunit ? 'true' : 'false');

        var power = $('power');
        if (power) {
            var on = program && wanted('unitpower') === '1';
            power.setAttribute('aria-checked', on ? 'true' : 'false');
            power.setAttribute('aria-busy', pending.unitpower ? 'true' : 'false');
            power.disabled = !program || !doc.usb || busy;
            setText('power-state', on ? t('on') : t('off'));
        }
    }

    // ---- start -------------------------------------------------------------------------------------------

    function bindUi() {
        var langSwitch = $('lang-switch');
        if (langSwitch) {
            langSwitch.addEventListener('click', function (event) {
                var button = event.target.closest('button[data-lang]');
                if (button && !button.disabled)
                    chooseLanguage(button.getAttribute('data-lang'));
            });
        }
        var modeSwitch = $('mode-switch');
        if (modeSwitch) {
            modeSwitch.addEventListener('click', function (event) {
                var button = event.target.closest('button[data-mode]');
                if (button && !button.disabled && button.getAttribute('data-mode') !== wanted('specialunit'))
                    askSetting('specialunit', button.getAttribute('data-mode'));
            });
        }
        var power = $('power');
        if (power) {
            power.addEventListener('click', function () {
                if (!power.disabled)
                    askSetting('unitpower', wanted('unitpower') === '1' ? '0' : '1');
            });
        }
        var config = $('config');
        if (config) {
            config.addEventListener('click', function (event) {
                var button = event.target.closest('button[data-config]');
                if (button && !button.disabled)
                    askConfig(parseInt(button.getAttribute('data-config'), 10));
            });
        }
        var dismiss = $('error-dismiss');
        if (dismiss) {
            dismiss.addEventListener('click', function () {
                shownError = null;
                render();
            });
        }
        var retry = $('list-retry');
        if (retry) {
            retry.addEventListener('click', function () {
                if (catalogue.serial)
                    loadCatalogue(catalogue.serial);
                render();
            });
        }
        var visit = $('visit');
        if (visit) {
            visit.addEventListener('click', function (event) {
                // In the program the link opens in the user's browser; in a browser it opens the usual way.
                if (mode === 'program' && openOutside(visit.href || SITE))
                    event.preventDefault();
            });
        }
    }

    function connect() {
        if (!domReady || bridge || !window.qtObj)
            return;
        bridge = window.qtObj;
        mode = 'program';
        try {
            if (bridge.isStatus && typeof bridge.isStatus.connect === 'function')
                bridge.isStatus.connect(onStatus);
            if (typeof bridge.getStatus === 'function')
                bridge.getStatus();
        } catch (e) {
            if (window.console)
                console.error('Tarvex page: the bridge did not answer', e);
        }
        render();
    }

    function start() {
        if (domReady)
            return;
        domReady = true;
        page = document.body.getAttribute('data-page') || 'main';
        var guess = str(navigator.language).slice(0, 2).toLowerCase();
        if (LANGS.indexOf(guess) >= 0)
            lang = guess;
        bindUi();
        connect();
        if (!bridge) {
            // Inside the program the bridge's transport is there before the bridge: keep waiting then.
            var inProgram = typeof window.qt === 'object' && window.qt && window.qt.webChannelTransport;
            if (!inProgram) {
                setTimeout(function () {
                    if (!bridge) {
                        mode = 'browser';
                        render();
                    }
                }, BROWSER_WAIT_MS);
            }
        }
        render();
    }

    window.addEventListener('qtobjready', connect);
    if (document.readyState === 'loading')
        document.addEventListener('DOMContentLoaded', start);
    else
        start();
    document.addEventListener('DOMContentLoaded', connect);
}());
