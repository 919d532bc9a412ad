/* Tarvex Manager page: the programmer and the unit, the unit's firmware list, flashing, the unit's configuration
 * and options, and settings.
 *
 * The program sets window.qtObj (its bridge object) and fires "qtobjready" on window, before or after the
 * document is parsed. Every status document the program sends replaces the previous one and the whole page
 * is drawn again from it; the page keeps only what a single document cannot tell: the flash it asked for,
 * the last error shown, the settings it asked to change, the configuration request it made, the catalogue it read
 * and the unit's options it read, with the changes the user is making to them.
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
    var OPTIONS_WAIT_MS = 30000;  // a read or write of the unit's options that takes longer went unanswered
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
            notStarted: 'The flash did not start. Nothing was written: the unit was not changed. You can flash it again.',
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
            e34: 'The firmware\u2019s version is not valid (it must be major.minor, each at most 255).',
            e35: 'The flash did not start. Nothing was written: the unit was not changed.',
            e36: 'The server address was refused: only https addresses are accepted.',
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
            ncHint: 'If this takes more than a minute, check the internet connection.',
            cfgWaitOptions: 'Available once the unit options transfer is over.',
            optTitle: 'Unit options',
            optIntro: 'Read the unit\u2019s options, change them here and write them back into the unit.',
            optShow: 'Show options',
            optHide: 'Hide options',
            optRead: 'Read from unit',
            optWrite: 'Write to unit',
            optUndo: 'Undo changes',
            optReading: 'Reading the options from the unit…',
            optWriting: 'Writing the options into the unit…',
            optReadDone: 'Options read from the unit.',
            optWriteDone: 'Options sent to the unit.',
            optReadLate: 'The unit did not answer: the options could not be read. Check the connection to the unit, then try again.',
            optWriteLate: 'The unit did not answer: the options may not have been written. Read them again to check.',
            optNotRead: 'Read the options from the unit to see and change them.',
            optNoUnit: 'Connect a unit to read its options.',
            optWaitConfig: 'Available once the configuration operation is over.',
            optChanged: 'Changes not written yet.',
            optUnknown: 'The options the unit sent are in a form this page does not know, so they cannot be changed here.',
            optInvalid: 'Each value must be a whole number from 0 to 255.',
            optSection: 'Section {s}',
            optChoice: 'Choice {n}',
            optWarnCompatibility: '***Warning: Certain options below may not be compatible with your vehicle. Please refer to the website for vehicle supported options.',
            optGroupGeneric: 'Generic functions',
            optA1: 'A1 - Door locks',
            optA2: 'A2 - Trunk release',
            optA3: 'A3 - Key bypass',
            optA4: 'A4 - Heated seats (Rear Defrost)',
            optA5: 'A5 - Aux. 1',
            optA6: 'A6 - Aux. 2',
            optA7: 'A7 - Foot-Brake (output status)',
            optA8: 'A8 - Hand-Brake (output status)',
            optA9: 'A9 - Door trigger (output status)',
            optA10: 'A10 - Trunk trigger (output status)',
            optA11: 'A11 - Hood trigger (output status)',
            optA12: 'A12 - Unlock before trunk release',
            optA13: 'A13 - Ignition lock',
            optA14: 'A14. Parking Light Control',
            optB1: 'B1 - Unlock driver door priority',
            optB2: 'B2 - Extended unit\'s inputs/outputs for RF kit',
            optB3: 'B3 - Unlock double pulses',
            optGroupOemRemote: 'OEM remote monitoring',
            optC1: 'C1 - OEM remote status (lock/unlock) monitoring',
            optGroupRemoteStarter: 'Remote-Starter',
            optD1: 'D1 - Stand-Alone enable (by default, 3x lock)',
            optD1_1: 'D1.1 - Lock-Unlock-Lock',
            optD1_2: 'D1.2 - Disable second start attempts',
            optD1_3: 'D1.3 - Diesel mode',
            optD1_4: 'D1.4 - 3 minutes',
            optD1_5: 'D1.5 - 7 minutes',
            optD1_6: 'D1.6 - 15 minutes',
            optD1_7: 'D1.7 - 20 minutes',
            optD1_8: 'D1.8 - 30minutes',
            optD1_9: 'D1.9 - 60 minutes',
            optD1_10: 'D1.10 - Lock-Lock-Lock to start',
            optD1_11: 'D1.11 - Crank 20s',
            optD1_4Long: 'D1.4 - 6 minutes',
            optD1_5Long: 'D1.5 - 14 minutes',
            optD1_6Long: 'D1.6 - 30 minutes',
            optD2: 'D2 - Unlock before/Lock after (Disarm oem alarm)',
            optD3: 'D3 - Shutdown engine on door opening',
            optD4: 'D4 - Hybrid mode',
            optD5: 'D5 - Lock after start',
            optD6: 'D6 - Push-To-Start',
            optD7: 'D7 - RAP',
            optGroupSpecial: 'Special functions',
            optE1: 'E1 - GPS I/O',
            optE2: 'E2 - Run status',
            optE3: 'E3 - OBD Information',
            optE4: 'E4 - Feature set 1',
            optE5: 'E5 - Feature set 2',
            optGroupDatalink: 'Datalink protocol',
            optF1: 'F1 - Kestrane',
            optF2: 'F2 - AP/OFA Datalink',
            optF3: 'F3 - D2D',
            optGroupAlarm: 'Orin alarm enable',
            optG1_1: 'G1.1 - Horn',
            optG1_2: 'G1.2 - Siren',
            optG2: 'G2 - Chirp confirmation',
            optG3: 'G3 - 1st lock/unlock silent',
            optG4: 'G4 - Smart rearm',
            optGroupRfKits: 'Supported RF kits enable',
            optH1: 'H1 - Kestrane (KS-100, KS-200, KS-300, etc.)',
            optH2: 'H2 - Kestrane 2',
            optH3: 'H3 - CrimeStopper, Autoconnect',
            optH4: 'H4 - AudioVox APS-57, DEI SmartStart',
            optH5: 'H5 - DEI XL202',
            optH6: 'H6 - FirstTech FT-D100',
            optGroupSettingsProtection: 'Settings protection'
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
            notStarted: 'La programmation n\u2019a pas commencé. Rien n\u2019a été écrit\u00a0: le boîtier n\u2019a pas été modifié. Vous pouvez relancer la programmation.',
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
            e34: 'La version du micrologiciel n\u2019est pas valide (elle doit être majeure.mineure, chacune au plus 255).',
            e35: 'La programmation n\u2019a pas commencé. Rien n\u2019a été écrit\u00a0: le boîtier n\u2019a pas été modifié.',
            e36: 'L\u2019adresse du serveur a été refusée\u00a0: seules les adresses https sont acceptées.',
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
            ncHint: 'Si cela prend plus d\u2019une minute, vérifiez la connexion Internet.',
            cfgWaitOptions: 'Disponible une fois le transfert des options terminé.',
            optTitle: 'Options du module',
            optIntro: 'Lisez les options du module, modifiez-les ici et réécrivez-les dans le module.',
            optShow: 'Afficher les options',
            optHide: 'Masquer les options',
            optRead: 'Lire depuis le module',
            optWrite: 'Écrire dans le module',
            optUndo: 'Annuler les modifications',
            optReading: 'Lecture des options du module…',
            optWriting: 'Écriture des options dans le module…',
            optReadDone: 'Options lues depuis le module.',
            optWriteDone: 'Options envoyées au module.',
            optReadLate: 'Le module n\u2019a pas répondu\u00a0: les options n\u2019ont pas pu être lues. Vérifiez la connexion au module, puis réessayez.',
            optWriteLate: 'Le module n\u2019a pas répondu\u00a0: les options n\u2019ont peut-être pas été écrites. Relisez-les pour vérifier.',
            optNotRead: 'Lisez les options du module pour les voir et les modifier.',
            optNoUnit: 'Connectez un module pour lire ses options.',
            optWaitConfig: 'Disponible une fois l\u2019opération de configuration terminée.',
            optChanged: 'Modifications pas encore écrites.',
            optUnknown: 'Les options envoyées par le module sont sous une forme que cette page ne connaît pas\u00a0; elles ne peuvent pas être modifiées ici.',
            optInvalid: 'Chaque valeur doit être un nombre entier de 0 à 255.',
            optSection: 'Section {s}',
            optChoice: 'Choix {n}',
            optWarnCompatibility: '***Attention: Certaines options ci-dessous ne sont pas compatibles avec votre véhicule. Veuillez SVP référer au site web pour les options supportées par votre véhicule.',
            optGroupGeneric: 'Fonctions génériques',
            optA1: 'A1 - Verrouillage les portes',
            optA2: 'A2 - Valise',
            optA3: 'A3 - Countournement de clé',
            optA4: 'A4 - Siège chauffant (Dégivreur Arrière)',
            optA5: 'A5 - Aux. 1',
            optA6: 'A6 - Aux. 2',
            optA7: 'A7 - Frein',
            optA8: 'A8 - Frein à main',
            optA9: 'A9 - Contact de porte',
            optA10: 'A10 - Contact de valise',
            optA11: 'A11 - Contact de capot',
            optA12: 'A12 - Déverrouillage pour ouvrir valise',
            optA13: 'A13 - Verrouillage sur ignition',
            optA14: 'A14. Parking Light Control',
            optB1: 'B1 - Déverrouillage la porte du conducteur prioritée',
            optB2: 'B2 - Reconfigurer les entrées/sorties du module pour fonctionner avec kit RF',
            optB3: 'B3 - Déverouillage double pulses',
            optGroupOemRemote: 'Surveillance remote OEM',
            optC1: 'C1 - Surveillance le statut (verouiller/déverouiller) de la manette OEM',
            optGroupRemoteStarter: 'Démarreur',
            optD1: 'D1 - Activer démarreur autonome (par défault, 3x verrouiller)',
            optD1_1: 'D1.1 - Verrouiller-Déverrouiller-Verrouiller',
            optD1_2: 'D1.2 - Désactiver 2e tentative de démarrage',
            optD1_3: 'D1.3 - Mode diesel',
            optD1_4: 'D1.4 - 3 minutes',
            optD1_5: 'D1.5 - 7 minutes',
            optD1_6: 'D1.6 - 15 minutes',
            optD1_7: 'D1.7 - 20 minutes',
            optD1_8: 'D1.8 - 30minutes',
            optD1_9: 'D1.9 - 60 minutes',
            optD1_10: 'D1.10 - Lock-Lock-Lock to start',
            optD1_11: 'D1.11 - Crank 20s',
            optD1_4Long: 'D1.4 - 6 minutes',
            optD1_5Long: 'D1.5 - 14 minutes',
            optD1_6Long: 'D1.6 - 30 minutes',
            optD2: 'D2 - Déverrouillage/Verrouillage (désarmer l\'alarme origine)',
            optD3: 'D3 - Éteindre le moteur lorsqu\'une porte s\'ouvre',
            optD4: 'D4 - Mode hybride',
            optD5: 'D5 - Verrouiller après démarrage',
            optD6: 'D6 - Push-To-Start',
            optD7: 'D7 - RAP',
            optGroupSpecial: 'Fonction spéciale',
            optE1: 'E1 - I/O pour GPS',
            optE2: 'E2 - Statut de fonctionnement',
            optE3: 'Information du OBD',
            optE4: 'Fonction 1',
            optE5: 'Fonction 2',
            optGroupDatalink: 'Protocole datalink',
            optF1: 'F1 - Kestrane',
            optF2: 'F2 - AP/OFA Datalink',
            optF3: 'F3 - D2D',
            optGroupAlarm: 'Activer l\'alarme d\'Orin',
            optG1_1: 'G1.1 - Klaxon',
            optG1_2: 'G1.2 - Sirène',
            optG2: 'G2 - confirmation sonnore',
            optG3: 'G3 - 1e \'verrouillage/déverrouillage\' silencieux',
            optG4: 'G4 - réarmer automatique',
            optGroupRfKits: 'Activer le kit RF supporté',
            optH1: 'H1 - Kestrane (KS-100, KS-200, KS-300, etc.)',
            optH2: 'H2 - Kestrane 2',
            optH3: 'H3 - CrimeStopper, Autoconnect',
            optH4: 'H4 - AudioVox APS-57, DEI SmartStart',
            optH5: 'H5 - DEI XL202',
            optH6: 'H6 - FirstTech FT-D100',
            optGroupSettingsProtection: 'Protection les paramètres'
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
            notStarted: 'Прошивка не началась. Ничего не записано: блок не изменён. Можно прошить его снова.',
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
            e34: 'Недопустимая версия прошивки (нужно «старшая.младшая», каждая не больше 255).',
            e35: 'Прошивка не началась. Ничего не записано: блок не изменён.',
            e36: 'Адрес сервера отклонён: принимаются только адреса https.',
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
            ncHint: 'Если это занимает больше минуты, проверьте подключение к интернету.',
            cfgWaitOptions: 'Станет доступно после окончания передачи параметров.',
            optTitle: 'Параметры блока',
            optIntro: 'Считайте параметры блока, измените их здесь и запишите обратно в блок.',
            optShow: 'Показать параметры',
            optHide: 'Скрыть параметры',
            optRead: 'Считать с блока',
            optWrite: 'Записать в блок',
            optUndo: 'Отменить изменения',
            optReading: 'Чтение параметров блока…',
            optWriting: 'Запись параметров в блок…',
            optReadDone: 'Параметры считаны с блока.',
            optWriteDone: 'Параметры отправлены в блок.',
            optReadLate: 'Блок не ответил: параметры не удалось считать. Проверьте подключение к блоку и попробуйте снова.',
            optWriteLate: 'Блок не ответил: параметры, возможно, не записаны. Считайте их снова, чтобы проверить.',
            optNotRead: 'Считайте параметры блока, чтобы просмотреть и изменить их.',
            optNoUnit: 'Подключите блок, чтобы считать его параметры.',
            optWaitConfig: 'Станет доступно после окончания операции с конфигурацией.',
            optChanged: 'Изменения ещё не записаны.',
            optUnknown: 'Параметры, присланные блоком, имеют незнакомый этой странице формат, поэтому изменить их здесь нельзя.',
            optInvalid: 'Каждое значение должно быть целым числом от 0 до 255.',
            optSection: 'Раздел {s}',
            optChoice: 'Вариант {n}',
            optWarnCompatibility: '***Внимание: некоторые из приведённых ниже опций могут быть несовместимы с вашим автомобилем. Опции, поддерживаемые вашим автомобилем, смотрите на веб-сайте.',
            optGroupGeneric: 'Общие функции',
            optA1: 'A1 - Замки дверей',
            optA2: 'A2 - Открывание багажника',
            optA3: 'A3 - Обход ключа',
            optA4: 'A4 - Подогрев сидений (обогрев заднего стекла)',
            optA5: 'A5 - Доп. 1',
            optA6: 'A6 - Доп. 2',
            optA7: 'A7 - Педаль тормоза (статус выхода)',
            optA8: 'A8 - Ручной тормоз (статус выхода)',
            optA9: 'A9 - Концевик двери (статус выхода)',
            optA10: 'A10 - Концевик багажника (статус выхода)',
            optA11: 'A11 - Концевик капота (статус выхода)',
            optA12: 'A12 - Отпирание перед открыванием багажника',
            optA13: 'A13 - Запирание по зажиганию',
            optA14: 'A14. Parking Light Control',
            optB1: 'B1 - Приоритетное отпирание водительской двери',
            optB2: 'B2 - Расширенные входы/выходы модуля для RF-комплекта',
            optB3: 'B3 - Двойной импульс отпирания',
            optGroupOemRemote: 'Контроль штатного брелока',
            optC1: 'C1 - Контроль статуса штатного брелока (запирание/отпирание)',
            optGroupRemoteStarter: 'Автозапуск',
            optD1: 'D1 - Включить автономный режим (по умолчанию 3x запирание)',
            optD1_1: 'D1.1 - Запирание-отпирание-запирание',
            optD1_2: 'D1.2 - Отключить повторные попытки запуска',
            optD1_3: 'D1.3 - Дизельный режим',
            optD1_4: 'D1.4 - 3 минуты',
            optD1_5: 'D1.5 - 7 минут',
            optD1_6: 'D1.6 - 15 минут',
            optD1_7: 'D1.7 - 20 minutes',
            optD1_8: 'D1.8 - 30minutes',
            optD1_9: 'D1.9 - 60 minutes',
            optD1_10: 'D1.10 - Lock-Lock-Lock to start',
            optD1_11: 'D1.11 - Crank 20s',
            optD1_4Long: 'D1.4 - 6 минут',
            optD1_5Long: 'D1.5 - 14 минут',
            optD1_6Long: 'D1.6 - 30 минут',
            optD2: 'D2 - Отпирание до/запирание после (снятие штатной охраны)',
            optD3: 'D3 - Глушить двигатель при открытии двери',
            optD4: 'D4 - Гибридный режим',
            optD5: 'D5 - Запирание после запуска',
            optD6: 'D6 - Запуск кнопкой (Push-To-Start)',
            optD7: 'D7 - RAP',
            optGroupSpecial: 'Специальные функции',
            optE1: 'E1 - Входы/выходы GPS',
            optE2: 'E2 - Статус работы',
            optE3: 'E3 - Информация OBD',
            optE4: 'E4 - Набор функций 1',
            optE5: 'E5 - Набор функций 2',
            optGroupDatalink: 'Протокол Datalink',
            optF1: 'F1 - Kestrane',
            optF2: 'F2 - AP/OFA Datalink',
            optF3: 'F3 - D2D',
            optGroupAlarm: 'Включение сигнализации Orin',
            optG1_1: 'G1.1 - Клаксон',
            optG1_2: 'G1.2 - Сирена',
            optG2: 'G2 - Звуковое подтверждение',
            optG3: 'G3 - Первое запирание/отпирание без звука',
            optG4: 'G4 - Умная повторная постановка на охрану',
            optGroupRfKits: 'Включение поддерживаемых RF-комплектов',
            optH1: 'H1 - Kestrane (KS-100, KS-200, KS-300 и др.)',
            optH2: 'H2 - Kestrane 2',
            optH3: 'H3 - CrimeStopper, Autoconnect',
            optH4: 'H4 - AudioVox APS-57, DEI SmartStart',
            optH5: 'H5 - DEI XL202',
            optH6: 'H6 - FirstTech FT-D100',
            optGroupSettingsProtection: 'Защита настроек'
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
            notStarted: '刷写未开始。未写入任何内容：模块未被更改。可以再次刷写。',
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
            e34: '固件版本无效（格式须为 主版本.次版本，各不超过 255）。',
            e35: '刷写未开始。未写入任何内容：模块未被更改。',
            e36: '服务器地址被拒绝：只接受 https 地址。',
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
            ncHint: '如果超过一分钟仍未完成，请检查网络连接。',
            cfgWaitOptions: '选项传输结束后即可使用。',
            optTitle: '模块选项',
            optIntro: '读取模块选项，在此修改后写回模块。',
            optShow: '显示选项',
            optHide: '隐藏选项',
            optRead: '从模块读取',
            optWrite: '写入模块',
            optUndo: '撤销更改',
            optReading: '正在读取模块选项…',
            optWriting: '正在将选项写入模块…',
            optReadDone: '已从模块读取选项。',
            optWriteDone: '选项已发送到模块。',
            optReadLate: '模块没有响应，无法读取选项。请检查与模块的连接后重试。',
            optWriteLate: '模块没有响应，选项可能未写入。请重新读取以确认。',
            optNotRead: '从模块读取选项后即可查看和修改。',
            optNoUnit: '连接模块后即可读取其选项。',
            optWaitConfig: '配置操作结束后即可使用。',
            optChanged: '更改尚未写入。',
            optUnknown: '模块发送的选项格式无法识别，无法在此修改。',
            optInvalid: '每个值必须是 0 到 255 之间的整数。',
            optSection: '{s} 区',
            optChoice: '选项 {n}',
            optWarnCompatibility: '***警告：以下部分选项可能与您的车辆不兼容。车辆支持的选项请参阅网站。',
            optGroupGeneric: '通用功能',
            optA1: 'A1 - 门锁',
            optA2: 'A2 - 开启后备箱',
            optA3: 'A3 - 钥匙旁路',
            optA4: 'A4 - 座椅加热（后窗除雾）',
            optA5: 'A5 - 辅助 1',
            optA6: 'A6 - 辅助 2',
            optA7: 'A7 - 脚刹（输出状态）',
            optA8: 'A8 - 手刹（输出状态）',
            optA9: 'A9 - 车门触发（输出状态）',
            optA10: 'A10 - 后备箱触发（输出状态）',
            optA11: 'A11 - 引擎盖触发（输出状态）',
            optA12: 'A12 - 开启后备箱前解锁',
            optA13: 'A13 - 点火上锁',
            optA14: 'A14. Parking Light Control',
            optB1: 'B1 - 优先解锁驾驶员车门',
            optB2: 'B2 - 扩展模块输入/输出以配合 RF 套件',
            optB3: 'B3 - 双脉冲解锁',
            optGroupOemRemote: '原厂遥控器监测',
            optC1: 'C1 - 原厂遥控器状态（上锁/解锁）监测',
            optGroupRemoteStarter: '远程启动',
            optD1: 'D1 - 启用独立模式（默认：上锁 3 次）',
            optD1_1: 'D1.1 - 上锁-解锁-上锁',
            optD1_2: 'D1.2 - 禁用二次启动尝试',
            optD1_3: 'D1.3 - 柴油模式',
            optD1_4: 'D1.4 - 3 分钟',
            optD1_5: 'D1.5 - 7 分钟',
            optD1_6: 'D1.6 - 15 分钟',
            optD1_7: 'D1.7 - 20 minutes',
            optD1_8: 'D1.8 - 30minutes',
            optD1_9: 'D1.9 - 60 minutes',
            optD1_10: 'D1.10 - Lock-Lock-Lock to start',
            optD1_11: 'D1.11 - Crank 20s',
            optD1_4Long: 'D1.4 - 6 分钟',
            optD1_5Long: 'D1.5 - 14 分钟',
            optD1_6Long: 'D1.6 - 30 分钟',
            optD2: 'D2 - 启动前解锁/启动后上锁（解除原厂防盗）',
            optD3: 'D3 - 开门时关闭发动机',
            optD4: 'D4 - 混合动力模式',
            optD5: 'D5 - 启动后上锁',
            optD6: 'D6 - 一键启动',
            optD7: 'D7 - RAP',
            optGroupSpecial: '特殊功能',
            optE1: 'E1 - GPS 输入/输出',
            optE2: 'E2 - 运行状态',
            optE3: 'E3 - OBD 信息',
            optE4: 'E4 - 功能集 1',
            optE5: 'E5 - 功能集 2',
            optGroupDatalink: 'Datalink 协议',
            optF1: 'F1 - Kestrane',
            optF2: 'F2 - AP/OFA Datalink',
            optF3: 'F3 - D2D',
            optGroupAlarm: '启用 Orin 防盗报警',
            optG1_1: 'G1.1 - 喇叭',
            optG1_2: 'G1.2 - 警笛',
            optG2: 'G2 - 鸣叫确认',
            optG3: 'G3 - 首次上锁/解锁静音',
            optG4: 'G4 - 智能重新布防',
            optGroupRfKits: '启用支持的 RF 套件',
            optH1: 'H1 - Kestrane（KS-100、KS-200、KS-300 等）',
            optH2: 'H2 - Kestrane 2',
            optH3: 'H3 - CrimeStopper、Autoconnect',
            optH4: 'H4 - AudioVox APS-57、DEI SmartStart',
            optH5: 'H5 - DEI XL202',
            optH6: 'H6 - FirstTech FT-D100',
            optGroupSettingsProtection: '设置保护'
        }
    };

    // ---- unit options: what the boxes stand for ---------------------------------------------------------

    // Bypass options, grouped as the program's options dialog groups them. A row is [label key, word, bit] for a
    // bit of the unit's first (1) or second (2) option word, with the options that belong under it as a fourth
    // member; a group with its own word and bit is itself an option, its box in the title.
    var BYPASS_GROUPS = [
        { title: 'optGroupGeneric', rows: [
            ['optA1', 1, 15], ['optA2', 1, 14], ['optA3', 1, 13], ['optA4', 1, 12], ['optA5', 1, 11],
            ['optA6', 1, 10], ['optA7', 1, 9], ['optA8', 1, 8], ['optA9', 1, 7], ['optA10', 1, 3],
            ['optA11', 1, 2], ['optA12', 2, 18], ['optA13', 2, 17], ['optA14', 2, 7], ['optB1', 1, 5],
            ['optB2', 1, 27], ['optB3', 2, 21]] },
        { title: 'optGroupOemRemote', rows: [['optC1', 1, 4]] },
        { title: 'optGroupRemoteStarter', rows: [
            ['optD1', 1, 1, [
                ['optD1_1', 2, 23], ['optD1_2', 1, 0], ['optD1_3', 1, 31], ['optD1_4', 1, 30], ['optD1_5', 1, 29],
                ['optD1_6', 1, 28], ['optD1_7', 2, 11], ['optD1_8', 2, 10], ['optD1_9', 2, 9], ['optD1_10', 2, 12],
                ['optD1_11', 2, 8]]],
            ['optD2', 1, 6], ['optD3', 1, 26], ['optD4', 1, 25], ['optD5', 1, 24], ['optD6', 2, 22], ['optD7', 2, 16]] },
        { title: 'optGroupSpecial', rows: [
            ['optE1', 1, 23], ['optE2', 2, 20], ['optE3', 2, 15], ['optE4', 2, 14], ['optE5', 2, 13]] },
        { title: 'optGroupDatalink', rows: [['optF1', 1, 22], ['optF2', 1, 21], ['optF3', 1, 20]] },
        { title: 'optGroupAlarm', word: 1, bit: 19, rows: [
            ['optG1_1', 1, 18], ['optG1_2', 1, 18], ['optG2', 1, 17], ['optG3', 1, 16], ['optG4', 2, 31]] },
        { title: 'optGroupRfKits', word: 2, bit: 30, rows: [
            ['optH1', 2, 29], ['optH2', 2, 24], ['optH3', 2, 28], ['optH4', 2, 27], ['optH5', 2, 26], ['optH6', 2, 25]] },
        { title: '', rows: [['optGroupSettingsProtection', 2, 19]] }
    ];

    // Horn and siren share one bit: the siren is the horn's bit clear.
    var SIREN = 'optG1_2';
    // Boxes of which one at most is checked; in a radio set, clicking the checked one keeps it.
    var BYPASS_SETS = [
        { radio: true, keys: ['optD1_4', 'optD1_5', 'optD1_6', 'optD1_7', 'optD1_8', 'optD1_9'] },
        { radio: true, keys: ['optD1_1', 'optD1_10'] },
        { radio: false, keys: ['optF1', 'optF2', 'optF3'] },
        { radio: true, keys: ['optH1', 'optH2', 'optH3', 'optH4', 'optH5', 'optH6'] }
    ];
    var KIT_PROTOCOL = { optH1: 'optF1', optH2: 'optF2', optH3: 'optF2', optH4: 'optF3', optH5: 'optF3', optH6: 'optF2' };
    var TURNS_ON = { optD1: ['optC1'], optGroupAlarm: ['optC1'] };   // checking the key checks these as well
    var NEEDS = { optG3: 'optG2', optD1_2: 'optD1', optD1_3: 'optD1', optD1_4: 'optD1', optD1_5: 'optD1',
                  optD1_6: 'optD1' };                               // greyed out while the other is unchecked
    var TURNS_OFF = { optG2: ['optG3'] };                             // unchecking the key unchecks these
    var DIESEL_LABELS = ['optD1_4', 'optD1_5', 'optD1_6'];            // read "…Long" with diesel mode checked
    // Greyed out while "Settings protection" is checked.
    var PROTECTED = ['optA1', 'optA2', 'optA3', 'optA4', 'optA5', 'optA6', 'optA7', 'optA8', 'optA9', 'optA10',
                     'optA11', 'optB1', 'optB2', 'optB3', 'optC1', 'optD1', 'optD2', 'optD3', 'optD4', 'optD5',
                     'optD6', 'optE1', 'optE2', 'optF1', 'optF2', 'optF3', 'optGroupAlarm', 'optGroupRfKits'];

    // The option text lists the first word's bits 15…0, then its bits 31…16, then the second word's bits 31…0;
    // an entry is 1 when its box is checked.
    function bypassEntry(word, bit) {
        if (word === 1)
            return bit < 16 ? 15 - bit : 47 - bit;
        return 63 - bit;
    }

    var BYPASS_INDEX = (function () {
        var index = {};
        function add(rows) {
            for (var i = 0; i < rows.length; i++) {
                index[rows[i][0]] = bypassEntry(rows[i][1], rows[i][2]);
                if (rows[i][3])
                    add(rows[i][3]);
            }
        }
        for (var g = 0; g < BYPASS_GROUPS.length; g++) {
            if (BYPASS_GROUPS[g].word)
                index[BYPASS_GROUPS[g].title] = bypassEntry(BYPASS_GROUPS[g].word, BYPASS_GROUPS[g].bit);
            add(BYPASS_GROUPS[g].rows);
        }
        return index;
    }());

    // Remote-starter functions, by number: title and choice labels in English and French (Russian and Chinese
    // show the English ones, as the program's dialog does). A choice labelled '' has no name of its own; null is a
    // choice the unit knows that is not offered here. extra: groups of choices checked on their own beside the
    // main one (one at most per group; a group without a label, such as 21's fourth choice, is kept as read);
    // pair: two main choices that may be checked together; optional: the function may have no choice at all;
    // fixed: choices shown but not changed here. Functions 1 and 5 have no row and are sent as 0; 22 is kept as
    // read; 23 is the master reset, a command, sent as 0.
    var C1 = 0x20, C2 = 0x10, C3 = 0x08, C4 = 0x04;
    var RS_FUNCTIONS = [
        { n: 2, t: ['2. Programmable Output (+) Ign/Acc/Start/Parking-Light',
                    '2. Sortie programmable (+) Ign/Acc/Démarreur/Feux de position'],
          c: [['2nd Ignition', '2e ignition'],
              ['2nd Accessory', '2e accessoire'],
              ['2nd Starter', '2e démarreur'],
              ['Pink=Ignition,\nOrange=2nd Ignition,\nWhite=Starter,\nYellow=2nd Starter,\nBrown=Parking-Light(+)',
               'Rose=Ignition,\nOrange=2e ignition,\nBlanc=Démarreur,\nJaune=2e démarreur,\nBrun=Feux de position(+)'],
              ['Pink=Ignition,\nOrange=Accessory,\nWhite=2nd Ignition,\nYellow=Starter,\nBrown=2nd Accessory,\nAux.1=Parking-Light(-)',
               'Rose=Ignition,\nOrange=Accessoire,\nBlanc=2e ignition,\nJaune=Démarreur,\nBrun=2e accessoire,\nAux.1=Feux de position(-)'],
              ['Pink=Ignition,\nOrange=Accessory,\nWhite=Starter,\nYellow=2nd Starter,\nBrown=2nd Ignition,\nAux.1=Parking-Light(-)',
               'Rose=Ignition,\nOrange=Accessoire,\nBlanc=Démarreur,\nJaune=2e démarreur,\nBrun=2e ignition,\nAux.1=Feux de position(-)']] },
        { n: 3, t: ['3. Tachless Sensivity', '3. Sensibilité sans tachymètre'],
          c: [['++++++', '++++++'], ['+++++', '+++++'], ['++++ (default)', '++++ (par défaut)'], ['+++', '+++'],
              ['++', '++'], ['+', '+']] },
        { n: 4, t: ['4. Remote Car Starter Runtime', '4. Durée de fonctionnement du démarreur à distance'],
          c: [['Gas: 15 minutes\nDiesel: 30 minutes', 'Essence\u00a0: 15 minutes\nDiesel\u00a0: 30 minutes'],
              ['Gas:  7 minutes\nDiesel: 14 minutes', 'Essence\u00a0: 7 minutes\nDiesel\u00a0: 14 minutes'],
              ['Gas:  3 minutes\nDiesel:  6 minutes', 'Essence\u00a0: 3 minutes\nDiesel\u00a0: 6 minutes']] },
        { n: 6, t: ['6. Door Lock Before and After Remote-Start',
                    '6. Verrouillage des portes avant et après le démarrage à distance'],
          c: [['No', 'Non'],
              ['Unlock before,\nLock after', 'Déverrouiller avant,\nverrouiller après'],
              ['Lock after Remote-Start', 'Verrouiller après\nle démarrage à distance'],
              ['Unlock and relock\nafter shutdown', 'Déverrouiller et reverrouiller\naprès l\u2019arrêt'],
              ['Relock 10s\nafter shutdown', 'Reverrouiller 10\u00a0s\naprès l\u2019arrêt'],
              ['Disarm \nbefore shutdown', 'Désarmer\navant l\u2019arrêt']],
          extra: [[4], [5], [6]] },
        { n: 7, t: ['7. Safety Locks', '7. Verrouillages de sécurité'],
          c: [['No', 'Non'],
              ['Lock after foot-brake &\nUnlock after key is \nturned off',
               'Verrouiller après le frein &\ndéverrouiller quand la clé\nest tournée à l\u2019arrêt'],
              ['Unlock after key \nis turned off', 'Déverrouiller quand la clé\nest tournée à l\u2019arrêt'],
              ['Doorlock output at\nignition only', 'Sortie de verrouillage\nà l\u2019ignition seulement']],
          extra: [[4]] },
        { n: 8, t: ['8. Unlock Pulse Time', '8. Durée de l\u2019impulsion de déverrouillage'],
          c: [['Single 0.25s', 'Simple 0,25\u00a0s'], ['Double 0.25s', 'Double 0,25\u00a0s'], ['Single 4.0s', 'Simple 4,0\u00a0s'],
              ['Single 2.5s', 'Simple 2,5\u00a0s'], ['Single 1.5s', 'Simple 1,5\u00a0s'], ['Single 0.75s', 'Simple 0,75\u00a0s']] },
        { n: 9, t: ['9. Active or Passive Alarm & Starter Kill', '9. Alarme et anti-démarrage actifs ou passifs'],
          c: [['Active\nPress LOCK to activate\nthe Alarm and starter-kill',
               'Actif\nAppuyez sur LOCK pour activer\nl\u2019alarme et l\u2019anti-démarrage'],
              ['Passive (Lock disabled)\nArm alarm activate\nstarter-kill 30s after\nthe door is closed',
               'Passif (verrouillage désactivé)\nArme l\u2019alarme et active\nl\u2019anti-démarrage 30\u00a0s après\nla fermeture de la porte'],
              ['Passive (Lock enabled)\nArm alarm, activate\nstarter-kill and lock doors\nwhen the door is closed',
               'Passif (verrouillage activé)\nArme l\u2019alarme, active\nl\u2019anti-démarrage et verrouille\nles portes à la fermeture de la porte'],
              ['Passive (Lock disabled)\nArm alarm activate\nstarter-kill 10s after\nthe door is closed',
               'Passif (verrouillage désactivé)\nArme l\u2019alarme et active\nl\u2019anti-démarrage 10\u00a0s après\nla fermeture de la porte'],
              ['Passive (Lock disabled)\nArm alarm activate\nstarter-kill 60s after\nthe door is closed',
               'Passif (verrouillage désactivé)\nArme l\u2019alarme et active\nl\u2019anti-démarrage 60\u00a0s après\nla fermeture de la porte'],
              ['Passive (Lock disabled)\nArm alarm activate\nstarter-kill 120s after\nthe door is closed',
               'Passif (verrouillage désactivé)\nArme l\u2019alarme et active\nl\u2019anti-démarrage 120\u00a0s après\nla fermeture de la porte']],
          extra: [[4, 5, 6]] },
        { n: 10, t: ['10. Starter Kill Output', '10. Sortie anti-démarrage'], c: ['', '', ''] },
        { n: 11, t: ['11. Confirmation', '11. Confirmation'],
          c: [['1st LOCK/UNLOCk silient\n2nd LOCK/UNLOCK sound\nAntenna LED actif',
               '1er LOCK/UNLOCK silencieux\n2e LOCK/UNLOCK sonore\nDEL de l\u2019antenne active'],
              ['LOCK/UNLOCK\nsound always', 'LOCK/UNLOCK\ntoujours sonore'],
              ['Antenna LED disabled', 'DEL de l\u2019antenne désactivée'],
              ['Antenna LED disabled\nwith ignition', 'DEL de l\u2019antenne désactivée\navec l\u2019ignition'],
              ['Horn lock only', 'Klaxon au verrouillage seulement'],
              ['Panic disable', 'Panique désactivée']],
          extra: [[3, 4], [5], [6]] },
        { n: 12, t: ['12. Sound Confirmation', '12. Confirmation sonore'],
          c: [['Horn only', 'Klaxon seulement'], ['Siren only', 'Sirène seulement'], ['Siren & Horn', 'Sirène et klaxon'],
              ['Swap Horn/Siren.\nDuring alarm siren will\npulse and horn is constant',
               'Inverser klaxon/sirène.\nPendant l\u2019alarme, la sirène\npulse et le klaxon est continu']] },
        { n: 13, t: ['13. Confirmation Pulse', '13. Impulsion de confirmation'],
          c: [['Long', 'Longue'], ['Short', 'Courte'], ['No horn \n& siren', 'Sans klaxon\nni sirène']] },
        { n: 14, t: ['14. Alarm & Starter Options', '14. Options d\u2019alarme et de démarreur'],
          c: [['Alarm disabled\nRemote-Starter enabled', 'Alarme désactivée\nDémarreur à distance activé'],
              ['Alarm &\nRemote-Starter enabled', 'Alarme et\ndémarreur à distance activés'],
              ['Alarm enabled\nRemote-Starter disabled', 'Alarme activée\nDémarreur à distance désactivé']] },
        { n: 15, t: ['15. Smart Door Lock Relocking and Alarm Rearming',
                     '15. Reverrouillage intelligent des portes et réarmement de l\u2019alarme'],
          c: [['Disable', 'Désactivé'],
              ['(Unlock signal)\nAutomatically LOCK\nand rearm alarm if door\nis not opened after 30s',
               '(Signal de déverrouillage)\nVerrouille automatiquement\net réarme l\u2019alarme si la porte\nn\u2019est pas ouverte après 30\u00a0s'],
              ['Lock when\nstarter kill arms', 'Verrouiller quand\nl\u2019anti-démarrage s\u2019arme'],
              ['Arm pulse only \nwhen the alarm is disarm',
               'Impulsion d\u2019armement seulement\nquand l\u2019alarme est désarmée']],
          extra: [[4]] },
        { n: 16, t: ['16. Cold Start Timer', '16. Minuterie de démarrage par temps froid'],
          c: [['3 hours/Runtime', '3 heures/Durée de fonctionnement'],
              ['1.5 hours/Runtime', '1,5 heure/Durée de fonctionnement'],
              ['3 hours/5 minutes', '3 heures/5 minutes'], ['1.5 hours/5 minutes', '1,5 heure/5 minutes'],
              ['Cold time OFF', 'Démarrage par temps froid désactivé']] },
        { n: 17, t: ['17. Domelight Delay', '17. Délai du plafonnier'], c: ['', ''] },
        { n: 18, t: ['18. Diesel', '18. Diesel'],
          c: [['Disable', 'Désactivé'],
              ['Enable (20s)\nDelay between ignition\npowers up and\nStarter cranks',
               'Activé (20\u00a0s)\nDélai entre la mise sous\ntension de l\u2019ignition et\nl\u2019entraînement du démarreur'],
              ['Enable (10s)\nDelay between ignition\npowers up and\nStarter cranks',
               'Activé (10\u00a0s)\nDélai entre la mise sous\ntension de l\u2019ignition et\nl\u2019entraînement du démarreur'],
              ['Enable. No\nDelay between ignition\npowers up and\nStarter cranks',
               'Activé. Aucun\ndélai entre la mise sous\ntension de l\u2019ignition et\nl\u2019entraînement du démarreur']] },
        { n: 19, t: ['19. Turbo Timer', '19. Minuterie turbo'],
          c: [['Disable', 'Désactivé'], ['Run 2 minutes', 'Fonctionne 2 minutes'], ['Run 4 minutes', 'Fonctionne 4 minutes']] },
        { n: 20, t: ['20. Engine Supervision:\n-Tachless\n-Analog Tach\n-Tach Datalink',
                     '20. Surveillance du moteur\u00a0:\n-Sans tachymètre\n-Tachymètre analogique\n-Tachymètre Datalink'],
          c: [['Tachless on crank and \nsupervision Tach Datalink \nor analogic after.',
               'Sans tachymètre au lancement,\npuis surveillance par tachymètre\nDatalink ou analogique.'],
              ['Tachless only\n(vehicles with AUTOMATIC\ntransmission only)',
               'Sans tachymètre seulement\n(véhicules à transmission\nAUTOMATIQUE seulement)'],
              ['Analog Tach learning\n(see p.3 for programming)',
               'Apprentissage du tachymètre analogique\n(voir p.\u00a03 pour la programmation)'],
              ['Start (crank) 8s\non tachless\n(vehicles with AUTOMATIC\ntransmission only)',
               'Démarrage (lancement) 8\u00a0s\nsans tachymètre\n(véhicules à transmission\nAUTOMATIQUE seulement)'],
              ['Start (crank) 8s\nand Supervision by Datalink\nTach (Datalink required)',
               'Démarrage (lancement) 8\u00a0s\net surveillance par tachymètre\nDatalink (Datalink requis)'],
              ['Tach Datalink only\n(Datalink required)', 'Tachymètre Datalink seulement\n(Datalink requis)']],
          fixed: [3] },
        { n: 21, t: ['21. Start Attempts', '21. Tentatives de démarrage'],
          c: [['2', '2'], ['1', '1'], ['3', '3']], extra: [[4]] },
        { n: 22, hidden: true },
        { n: 23, reset: true, t: ['23. Master Reset', '23. Réinitialisation générale'],
          c: [['Reset all programming options\nat mode 1 (default)', 'Remettre toutes les options\nau mode 1 (par défaut)']] },
        { n: 24, t: ['24. Special Push-To-Start Application', '24. Application spéciale Push-To-Start'],
          c: [['Disable', 'Désactivé'], ['Application 1', 'Application 1'],
              ['Application 2\nTurn off engine\nwhen door is opened',
               'Application 2\nArrête le moteur\nà l\u2019ouverture de la porte'],
              ['Application 3\nTurn off engine when\nfoot-brake is pressed',
               'Application 3\nArrête le moteur quand\nle frein est enfoncé']],
          pair: [2, 3] },
        { n: 25, t: ['25. Auxiliary 1 Output\n(AUX -> LOCK)', '25. Sortie auxiliaire 1\n(AUX -> LOCK)'],
          c: [['0.5s & disarm alarm', '0,5\u00a0s et désarmement de l\u2019alarme'], ['0.5s', '0,5\u00a0s'],
              ['10s latch or until\na button is pressed', 'Maintien 10\u00a0s ou jusqu\u2019à\nl\u2019appui sur un bouton'],
              ['20s latch or until\na button is pressed', 'Maintien 20\u00a0s ou jusqu\u2019à\nl\u2019appui sur un bouton'],
              ['30s latch or until\na button is pressed', 'Maintien 30\u00a0s ou jusqu\u2019à\nl\u2019appui sur un bouton'],
              ['Latch until shutdown', 'Maintien jusqu\u2019à l\u2019arrêt']],
          optional: true },
        { n: 26, t: ['26. Hybrid Mode', '26. Mode hybride'],
          c: [['Gas/Diesel vehicle', 'Véhicule essence/diesel'], ['Hybrid vehicle', 'Véhicule hybride']] },
        { n: 27, t: ['27. Auxiliary 2 output (Aux -> Unlock)', '27. Sortie auxiliaire 2 (Aux -> Unlock)'],
          c: ['', '', '', '', ''], optional: true },
        { n: 28, t: ['28. Manual Transmission Neutral Safety Switch Special Application',
                     '28. Application spéciale du contacteur de sécurité au point mort (transmission manuelle)'],
          c: ['', ''] },
        { n: 29, t: ['29. Alarm Duration', '29. Durée de l\u2019alarme'],
          c: [['30s', '30\u00a0s'], ['60s', '60\u00a0s'], ['120s', '120\u00a0s']] },
        { n: 30, t: ['30. Valet Code', '30. Code valet'],
          c: [['Ignition ON\nValet button x3 times', 'Ignition ON\nBouton valet 3\u00a0fois'],
              ['Ignition ON\nValet button x3 times\nand x1 time 3s', 'Ignition ON\nBouton valet 3\u00a0fois\npuis 1\u00a0fois 3\u00a0s'],
              ['Ignition ON\nValet button x4 times\nand x1 time 3s', 'Ignition ON\nBouton valet 4\u00a0fois\npuis 1\u00a0fois 3\u00a0s'],
              ['Ignition ON\nValet button x5 times\nand x1 time 3s', 'Ignition ON\nBouton valet 5\u00a0fois\npuis 1\u00a0fois 3\u00a0s'],
              ['Ignition ON\nValet button x6 times\nand x1 time 3s', 'Ignition ON\nBouton valet 6\u00a0fois\npuis 1\u00a0fois 3\u00a0s'],
              ['Ignition ON\nValet button x7 times\nand x1 time 3s', 'Ignition ON\nBouton valet 7\u00a0fois\npuis 1\u00a0fois 3\u00a0s']] },
        { n: 31, t: ['31. Special Application\nProgrammable Ouput (+)', '31. Application spéciale\nSortie programmable (+)'],
          c: [['No special application\nPriority on function 2', 'Aucune application spéciale\nPriorité à la fonction 2'],
              ['Enable at ground out.\nDisable with vehicle\nignition off',
               'Activée par la sortie à la masse.\nDésactivée quand l\u2019ignition\ndu véhicule est coupée'],
              ['Trunk output', 'Sortie de valise'],
              ['White: (+) Parking light\nOrange: (+) Accessory\nPink: (+) Ignition\nYellow: (+) Start',
               'Blanc\u00a0: (+) Feux de position\nOrange\u00a0: (+) Accessoire\nRose\u00a0: (+) Ignition\nJaune\u00a0: (+) Démarreur'],
              ['White: (+) Parking light\nOrange: (+) Ignition2\nPink: (+) Ignition1\nYellow: (+) Start',
               'Blanc\u00a0: (+) Feux de position\nOrange\u00a0: (+) Ignition2\nRose\u00a0: (+) Ignition1\nJaune\u00a0: (+) Démarreur'],
              ['White: (+) Parking light\nOrange: (+) Parking light\nPink: (+) Ignition1\nYellow: (+) Start',
               'Blanc\u00a0: (+) Feux de position\nOrange\u00a0: (+) Feux de position\nRose\u00a0: (+) Ignition1\nJaune\u00a0: (+) Démarreur']] },
        { n: 32, t: ['32. Ground Out', '32. Sortie à la masse'],
          c: [['Shutdown 1s after\nremote start runtime', 'Arrêt 1\u00a0s après la durée\nde démarrage à distance'],
              ['Shutdown 3s after\nremote start runtime', 'Arrêt 3\u00a0s après la durée\nde démarrage à distance'],
              ['Yellow/Red (Arm)\nShutdown after', 'Jaune/Rouge (armement)\nArrêt après'],
              ['Dk. Blue (GroundOut)\nStarter kill', 'Bleu foncé (sortie à la masse)\nAnti-démarrage'],
              ['Dk. Blue (GroundOut)\nArm/Rearm', 'Bleu foncé (sortie à la masse)\nArmement/réarmement'],
              ['Bypass controled', 'Contrôlée par le bypass']] },
        { n: 33, t: ['33. Manual Transmission Ready Mode Activation',
                     '33. Activation du mode prêt (transmission manuelle)'],
          c: [['Activated by the \nremote-starter remote', 'Activé par la télécommande\ndu démarreur à distance'],
              ['Automatically activated by\nhand-brake & foot-brake\nNot functionnal on tachless\nTach must be connected.',
               'Activé automatiquement par\nle frein à main et le frein\nNe fonctionne pas sans tachymètre\nLe tachymètre doit être branché.'],
              ['Shutdown on\nLOCK button\nof the starter\'s remote',
               'Arrêt par le\nbouton LOCK\nde la télécommande du démarreur'],
              ['Hatch\ndetection enable', 'Détection du\nhayon activée']],
          extra: [[3], [4]] },
        { n: 34, t: ['34. Trunk Output', '34. Sortie de valise'],
          c: [['Pulse 0.5s', 'Impulsion 0,5\u00a0s'], ['Pulse 2.5s', 'Impulsion 2,5\u00a0s'],
              ['Unlock before\ntrunk pulse 0.5s', 'Déverrouiller avant\nl\u2019impulsion de valise 0,5\u00a0s'],
              ['Trunk output\nonly at ignition', 'Sortie de valise\nà l\u2019ignition seulement']],
          extra: [[3], [4]] },
        { n: 35, t: ['35. Door Unlock Special Application', '35. Application spéciale au déverrouillage'],
          c: [['Disable', 'Désactivé'],
              ['Activate vehicle\nignition at unlock', 'Active l\u2019ignition du\nvéhicule au déverrouillage'],
              ['Activate vehicle ignition\nand accessory at unlock',
               'Active l\u2019ignition et l\u2019accessoire\ndu véhicule au déverrouillage']] },
        { n: 36, t: ['36. Activation/Desactivation Remote Valet Mode',
                     '36. Activation/désactivation du mode valet à distance'],
          c: [['by remote:\nLock + Unlock\nor Valet button', 'par la télécommande\u00a0:\nLock + Unlock\nou bouton valet'],
              ['by remote:\nAux -> (Lock + Unlock)\n', 'par la télécommande\u00a0:\nAux -> (Lock + Unlock)\n'],
              ['by Valet button only', 'par le bouton valet seulement']] },
        { n: 37, t: ['37. Security Remote Car Starter Special Application',
                     '37. Application spéciale de sécurité du démarreur à distance'],
          c: [['No', 'Non'],
              ['Security On:\nShutdown engine if door\nis opened before\nUnlock is pressed.\n(Door trigger required)',
               'Sécurité activée\u00a0:\nArrête le moteur si la porte\nest ouverte avant\nl\u2019appui sur Unlock.\n(Contact de porte requis)'],
              null] },
        { n: 38, t: ['38. System Control by OEM Remote', '38. Contrôle du système par la télécommande d\u2019origine'],
          c: [['Disable', 'Désactivé'],
              ['Enable \n(Press 3x Lock to\nremote-start)\n(Bypass module required)',
               'Activé\n(Appuyez 3x sur Lock pour\ndémarrer à distance)\n(Module bypass requis)'],
              ['Trigged to Start', 'Déclenché pour démarrer'],
              ['Enable\nControl by OEM\nRemote', 'Activé\nContrôle par la télécommande\nd\u2019origine'],
              ['Enable\nPress Lock-Unlock-Lock\nto remote-start\n(Bypass module required).',
               'Activé\nAppuyez sur Lock-Unlock-Lock\npour démarrer à distance\n(Module bypass requis).']],
          extra: [[3]] },
        { n: 39, t: ['39. Temperature option', '39. Option de température'],
          c: [['Disable', 'Désactivé'],
              ['Enable \nAUX1 activated at -5°C\nwhen remote started\n(see function 25)',
               'Activé\nAUX1 activée à -5\u00a0°C\nlors du démarrage à distance\n(voir la fonction 25)']] }
    ];
    var RS_COUNT = 39;
    var RS_NO_VALUE = [1, 5, 23];   // functions sent as 0

    function choiceBit(k) { return 0x40 >> k; }   // choice 1 is 0x20 … choice 6 is 0x01

    function rsFunction(n) {
        for (var i = 0; i < RS_FUNCTIONS.length; i++) {
            if (RS_FUNCTIONS[i].n === n)
                return RS_FUNCTIONS[i];
        }
        return null;
    }

    function groupMask(choices) {
        var mask = 0;
        for (var i = 0; i < choices.length; i++)
            mask |= choiceBit(choices[i]);
        return mask;
    }

    function extraGroup(def, k) {
        for (var i = 0; def.extra && i < def.extra.length; i++) {
            if (def.extra[i].indexOf(k) >= 0)
                return def.extra[i];
        }
        return null;
    }

    // The bits of the main choice: all but the extras.
    function mainMask(def) {
        var mask = 0x3F;
        for (var i = 0; def.extra && i < def.extra.length; i++)
            mask &= ~groupMask(def.extra[i]);
        return mask;
    }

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
    // from then on, and the unit runs it only once the flash is done; untouched: the program said the flash
    // ended before anything was written (error 35)
    var flash = { phase: 'idle', version: '', progress: 0, request: null, stale: '', installed: '', untouched: false };
    var shownError = null;    // {code, subcode, retries, config}: stays until dismissed, replaced or outdated
    // the configuration request the page made: op 1 read, 2 save, 3 restore; phase idle, busy, done or failed;
    // late: it failed by running out of time; blocks: the memory blocks of the record read, '' if not told
    var cfg = { op: 0, phase: 'idle', until: 0, late: false, blocks: '' };
    var catalogue = { serial: '', state: 'none', product: null, files: [], token: 0 };
    var opts = freshOptions(false, 0); // the unit's options: what was read, what the user changes, the transfer
    var optionsKey = '';      // what the option boxes were last drawn from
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

    // open: the panel shows the boxes; op "read" or "save" with phase idle, busy, done or failed (late: out of
    // time, error: the program's error code); sent: the text written, before: the program's text at that moment;
    // kind: the layout read (bypass, starter, extended, unknown), base: its text, specialunit: the connection mode
    // then; values: the values read, edit: the values being changed, bad: the fields that hold no valid value;
    // token: changes whenever the boxes must be drawn again.
    function freshOptions(open, token) {
        return { open: open, op: '', phase: 'idle', until: 0, late: false, error: '', sent: '', before: '',
                 kind: '', base: '', specialunit: '', values: [], edit: [], bad: {}, token: token };
    }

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
                options: { data: str(pick(raw, ['device', 'options', 'data'])) },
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
        if (code !== '' && code !== '0' && code !== '90' && !isRetry(code, op)) {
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
    // are still on their way, which catalogue to read, how the configuration request and the options transfer went.
    function track(prev, next) {
        var dev = next.device;
        var configOp = trackConfig(prev, next);
        var savingOptions = opts.phase === 'busy' && opts.op === 'save';
        trackOptions(prev, next);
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
            flash.untouched = false;
            flash.stale = prev && dev.status !== '1' ? dev.status : '';
        } else if (flash.stale && dev.status !== flash.stale) {
            flash.stale = '';
        }

        var code = next.error.code;
        // Error 90 answers options the page sent, and stays in the document until options are sent again:
        // it is news only as that answer, and never a flash's failure.
        if (code === '90' && !savingOptions)
            code = '';
        var failedCode = code !== '' && code !== '0' && code !== '90' && RETRY_CODES.indexOf(code) < 0;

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

        if (code === '35') {
            // Follows the error that ended the flash before its first piece: that cause stays shown, with the
            // news that the unit was not changed.
            flash.untouched = true;
            if (shownError && shownError.code !== '35' && !shownError.untouched)
                shownError.untouched = true;
            else
                shownError = { code: code, subcode: '', retries: '', config: 0, untouched: true };
        } else if (code !== '' && code !== '0') {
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
        if (opts.phase === 'busy') {
            if (opts.until <= time) {
                opts.phase = 'failed';
                opts.late = true;
            } else {
                next = Math.min(next, opts.until - time);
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
    // Nor is a unit flashed while its configuration or its options are being read or written.
    function canFlash() {
        return mode === 'program' && !!doc && doc.usb && doc.device.serial !== '' &&
               doc.device.status !== '1' && !flash.request && flash.phase !== 'done' && cfg.phase !== 'busy' &&
               opts.phase !== 'busy';
    }

    // One configuration request at a time, and none while a flash is asked for or runs, or the options move.
    function canConfig() {
        return mode === 'program' && !!doc && doc.device.serial !== '' && doc.device.status !== '1' &&
               !flash.request && cfg.phase !== 'busy' && opts.phase !== 'busy';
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
        flash.untouched = false;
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

    // ---- unit options ------------------------------------------------------------------------------------

    // The option text tells the layout: 64 entries of 0 and 1 are bypass options (the page's own compact form,
    // 64 digits without separators, too); 39 numbers are the remote-starter functions; 60 to 84 numbers are the
    // three sections of the extended remote-starter settings (30, 30 and up to 24 bytes).
    function parseOptions(text) {
        var plain = str(text);
        if (/^[01]{64}$/.test(plain))
            return { kind: 'bypass', values: plain.split('').map(Number) };
        var parts = plain.split(',');
        var values = [];
        for (var i = 0; i < parts.length; i++) {
            var part = parts[i].trim();
            if (part === '')
                continue;
            if (!/^\d{1,3}$/.test(part) || parseInt(part, 10) > 255)
                return { kind: 'unknown', values: [] };
            values.push(parseInt(part, 10));
        }
        var bits = values.every(function (v) { return v <= 1; });
        if (values.length === 64 && bits)
            return { kind: 'bypass', values: values };
        if (values.length === RS_COUNT) {
            for (var n = 0; n < RS_NO_VALUE.length; n++)
                values[RS_NO_VALUE[n] - 1] = 0;
            return { kind: 'starter', values: values };
        }
        if (values.length >= 60 && values.length <= 84)
            return { kind: 'extended', values: values };
        return { kind: 'unknown', values: [] };
    }

    // What the page sends back: 64 digits for bypass options, decimal numbers separated by "," otherwise.
    function optionsOut() {
        return opts.kind === 'bypass' ? opts.edit.join('') : opts.edit.join(',');
    }

    function sameValues(a, b) {
        if (a.length !== b.length)
            return false;
        for (var i = 0; i < a.length; i++) {
            if (a[i] !== b[i])
                return false;
        }
        return true;
    }

    function optionsChanged() {
        return !!opts.kind && !sameValues(opts.edit, opts.values);
    }

    function optionsInvalid() {
        for (var k in opts.bad) {
            if (Object.prototype.hasOwnProperty.call(opts.bad, k))
                return true;
        }
        return false;
    }

    function optionsEditable() {
        return canOptions() && (opts.kind === 'bypass' || opts.kind === 'starter' || opts.kind === 'extended');
    }

    // Takes an option text from the program as what the unit holds. keepEdits: when it holds the same values as
    // before, only the text is taken, and the changes the user is making stay.
    function adoptOptions(data, specialunit, keepEdits) {
        var parsed = parseOptions(data);
        if (keepEdits && parsed.kind === opts.kind && sameValues(parsed.values, opts.values)) {
            opts.base = data;
            return;
        }
        opts.base = data;
        opts.kind = parsed.kind;
        opts.values = parsed.values;
        opts.edit = parsed.values.slice();
        opts.bad = {};
        opts.specialunit = specialunit;
        opts.token += 1;
    }

    // Follows the read or write the page asked for, and what the program says the unit holds.
    function trackOptions(prev, next) {
        if (!prev || prev.device.serial !== next.device.serial) {
            opts = freshOptions(opts.open, opts.token + 1);
            return;
        }
        var data = next.device.options.data;
        // Options read in one connection mode mean something else in the other: they are read again.
        if (opts.kind && next.specialunit !== opts.specialunit) {
            opts = freshOptions(opts.open, opts.token + 1);
            return;
        }
        if (opts.phase === 'busy' && opts.op === 'read') {
            if (data !== '') {
                adoptOptions(data, next.specialunit, false);
                opts.phase = 'done';
                opts.open = true;
            }
        } else if (opts.phase === 'busy' && opts.op === 'save') {
            if (next.error.code === '90') {
                opts.phase = 'failed';
                opts.error = '90';
            } else if (data !== '' && (data === opts.sent || data !== opts.before)) {
                adoptOptions(data, next.specialunit, false);
                opts.phase = 'done';
            }
        } else if (opts.kind && data !== '' && data !== opts.base) {
            adoptOptions(data, next.specialunit, true); // the program read them again
        }
    }

    // One options transfer at a time, and none while a flash or a configuration request runs.
    function canOptions() {
        return mode === 'program' && !!doc && doc.device.serial !== '' && doc.device.status !== '1' &&
               !flash.request && cfg.phase !== 'busy' && opts.phase !== 'busy';
    }

    function askStatus() {
        try {
            if (bridge && typeof bridge.getStatus === 'function')
                bridge.getStatus();
        } catch (e) {
            if (window.console)
                console.error('Tarvex page: getStatus failed', e);
        }
    }

    function askOptions(op) {
        if (!canOptions())
            return;
        var text = '';
        if (op === 'save') {
            if (!optionsEditable() || !optionsChanged() || optionsInvalid())
                return;
            text = optionsOut();
        }
        var before = { op: opts.op, phase: opts.phase, until: opts.until, late: opts.late, error: opts.error };
        opts.op = op;
        opts.phase = 'busy';
        opts.until = now() + OPTIONS_WAIT_MS;
        opts.late = false;
        opts.error = '';
        opts.sent = text;
        opts.before = doc.device.options.data;
        var request = op === 'read' ? { device: { options: { status: '1' } } } : { device: { options: { data: text } } };
        if (!send(request)) {
            opts.op = before.op;
            opts.phase = before.phase;
            opts.until = before.until;
            opts.late = before.late;
            opts.error = before.error;
            render();
            return;
        }
        if (shownError && shownError.code === '90')
            shownError = null;
        // The program carries new options out without sending the document back: ask for it, it then holds
        // the options the program took (or error 90 if it had none to change).
        if (op === 'save')
            askStatus();
        sweep(); // sets the timer for the new deadline and draws the page
    }

    function undoOptions() {
        if (!opts.kind)
            return;
        opts.edit = opts.values.slice();
        opts.bad = {};
        opts.token += 1;
        render();
    }

    // The option text gives the first word XOR 0xDEA14949, but the program writes every box both ways, its
    // all-unchecked first word being 0xFFF90073: for the twelve bits where the two differ, an entry of 1 means
    // the box is unchecked. (The second word's entries are its bits inverted, which is the box state as it is.)
    var FLIPPED_FIRST_WORD = 0xDEA14949 ^ 0xFFF90073;

    function flippedEntry(index) {
        if (index >= 32)
            return false;
        var bit = index < 16 ? 15 - index : 47 - index;
        return ((FLIPPED_FIRST_WORD >>> bit) & 1) === 1;
    }

    function bypassOn(bits, key) {
        var index = BYPASS_INDEX[key];
        var on = (bits[index] === 1) !== flippedEntry(index);
        return key === SIREN ? !on : on;
    }

    function setBypass(bits, key, on) {
        var index = BYPASS_INDEX[key];
        bits[index] = on !== flippedEntry(index) ? 1 : 0;
    }

    // A click on a bypass box, with the ties between options that the options dialog keeps.
    function clickBypass(key, checked) {
        var bits = opts.edit;
        if (key === SIREN || key === 'optG1_1') {
            setBypass(bits, 'optG1_1', key === 'optG1_1'); // horn or siren, one of them
            return;
        }
        var i, j;
        for (i = 0; i < BYPASS_SETS.length; i++) {
            if (BYPASS_SETS[i].keys.indexOf(key) >= 0 && !checked && BYPASS_SETS[i].radio)
                return;
        }
        setBypass(bits, key, checked);
        if (!checked) {
            for (i = 0; TURNS_OFF[key] && i < TURNS_OFF[key].length; i++)
                setBypass(bits, TURNS_OFF[key][i], false);
            return;
        }
        var on = [key].concat(TURNS_ON[key] || [], KIT_PROTOCOL[key] ? [KIT_PROTOCOL[key]] : []);
        for (j = 0; j < on.length; j++) {
            setBypass(bits, on[j], true);
            for (i = 0; i < BYPASS_SETS.length; i++) {
                var keys = BYPASS_SETS[i].keys;
                if (keys.indexOf(on[j]) < 0)
                    continue;
                for (var k = 0; k < keys.length; k++) {
                    if (keys[k] !== on[j])
                        setBypass(bits, keys[k], false);
                }
            }
        }
    }

    function bypassDisabled(bits, key) {
        if (PROTECTED.indexOf(key) >= 0 && bypassOn(bits, 'optGroupSettingsProtection'))
            return true;
        return !!NEEDS[key] && !bypassOn(bits, NEEDS[key]);
    }

    // What the program writes for remote-starter functions that exclude each other: auxiliary 1 (25) takes
    // the place of trunk pulses 1, 2 and 4 (34), and output 2 gives way unless 31 is "No special application" and
    // 12 has no siren. The page shows that before it is written.
    function settleStarter(values) {
        if (values[24] !== 0)
            values[33] &= ~(C1 | C2 | C4);
        if (values[30] !== C1 || (values[11] & (C2 | C3)))
            values[1] = 0;
    }

    // A click on choice k of a remote-starter function: the main choice is one of its boxes, each extra group
    // has at most one.
    function clickStarter(n, k) {
        var def = rsFunction(n);
        var values = opts.edit;
        if (!def || def.hidden || (def.fixed && def.fixed.indexOf(k) >= 0))
            return;
        var bit = choiceBit(k);
        var v = values[n - 1];
        var group = extraGroup(def, k);
        if (group) {
            v = (v & bit) ? v & ~bit : (v & ~groupMask(group)) | bit;
        } else {
            var partner = def.pair && def.pair.indexOf(k) >= 0 ? choiceBit(def.pair[0] + def.pair[1] - k) : 0;
            if (v & bit) {
                if (def.optional || (v & partner))
                    v &= ~bit;
            } else {
                v = (v & ~mainMask(def)) | bit | (v & partner);
            }
        }
        values[n - 1] = v;
        if (n === 2 && v !== 0) {
            values[30] = C1;
            if (values[11] & (C2 | C3))
                values[11] = C1;
        }
        if (n === 34 && !group && (v & (C1 | C2)))
            values[24] = 0;
        if ([2, 12, 25, 31, 34].indexOf(n) >= 0)
            settleStarter(values);
    }

    // Function 23: every function back to its first choice, the sensitivity (3) to its default; 22 and 39 stay.
    function resetStarter() {
        var values = opts.edit;
        for (var i = 0; i < RS_FUNCTIONS.length; i++) {
            var def = RS_FUNCTIONS[i];
            if (def.hidden || def.reset || def.n === 39)
                continue;
            values[def.n - 1] = def.n === 3 ? C3 : C1;
        }
        settleStarter(values);
    }

    function editExtended(index, text) {
        var value = str(text);
        if (/^\d{1,3}$/.test(value) && parseInt(value, 10) <= 255) {
            opts.edit[index] = parseInt(value, 10);
            delete opts.bad[index];
        } else {
            opts.bad[index] = true;
        }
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
        var d = describeCause(err);
        if (err.untouched && err.code !== '35')
            d.text += ' ' + t('e35');
        return d;
    }

    function describeCause(err) {
        if (err.config === 3 && (err.code === '1' || err.code === '22'))
            return { level: 'error', title: t('tConfig'), text: t(err.code === '1' ? 'e1Restore' : 'e22Restore') };
        switch (err.code) {
        case '22':
            return { level: 'notice', title: t('tRetry'),
                     text: err.retries ? t('e22', { n: err.retries }) : t('e22any') };
        case '50':
            return { level: 'notice', title: t('tRetry'), text: t('e50') };
        case '31': case '32': case '33': case '34':
            return { level: 'error', title: t('tFile'), text: t('e' + err.code) };
        case '35':
            return { level: 'error', title: t('tError'), text: t('e35') };
        case '36':
            return { level: 'error', title: t('tNetwork'), text: t('e36') };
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
            renderOptions();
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
            var busy = flash.phase === 'flashing' || cfg.phase === 'busy' || opts.phase === 'busy';
            setDot('unit-dot', serial ? (busy ? 'busy' : 'ok') : 'off');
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
            text = flash.untouched ? t('notStarted') : t('failed');
        }
        setText('progress-text', text);
        var untouched = phase === 'failed' && flash.untouched;
        setText('progress-percent', phase === 'preparing' || untouched ? '' : percent + '%');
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
        if (opts.phase === 'busy')
            return t('cfgWaitOptions');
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

    function optionsText() {
        if (opts.phase === 'busy')
            return t(opts.op === 'read' ? 'optReading' : 'optWriting');
        if (opts.phase === 'failed')
            return opts.error === '90' ? t('e90') : t(opts.op === 'read' ? 'optReadLate' : 'optWriteLate');
        if (mode !== 'program' || !doc)
            return '';
        if (doc.device.serial === '')
            return t('optNoUnit');
        if (doc.device.status === '1' || flash.request)
            return t('cfgWaitFlash');
        if (cfg.phase === 'busy')
            return t('optWaitConfig');
        if (!opts.kind)
            return t('optNotRead');
        if (opts.kind === 'unknown')
            return t('optUnknown');
        if (optionsInvalid())
            return t('optInvalid');
        if (optionsChanged())
            return t('optChanged');
        if (opts.phase === 'done')
            return t(opts.op === 'read' ? 'optReadDone' : 'optWriteDone');
        return '';
    }

    function renderOptions() {
        var card = $('options');
        if (!card)
            return;
        var changed = optionsChanged();
        card.setAttribute('data-phase', opts.phase);
        card.setAttribute('data-changed', changed ? 'true' : 'false');
        card.setAttribute('aria-busy', opts.phase === 'busy' ? 'true' : 'false');
        var toggle = $('options-toggle');
        if (toggle) {
            toggle.setAttribute('aria-expanded', opts.open ? 'true' : 'false');
            var label = t(opts.open ? 'optHide' : 'optShow');
            if (toggle.textContent !== label)
                toggle.textContent = label;
        }
        show('options-body', opts.open);
        var can = canOptions();
        var editable = optionsEditable();
        var buttons = card.querySelectorAll('button[data-options]');
        for (var i = 0; i < buttons.length; i++) {
            var what = buttons[i].getAttribute('data-options');
            if (what === 'read')
                buttons[i].disabled = !can;
            else if (what === 'save')
                buttons[i].disabled = !editable || !changed || optionsInvalid();
            else
                buttons[i].disabled = !editable || (!changed && !optionsInvalid());
        }
        setText('options-state', optionsText());
        show('options-warning', opts.open && opts.kind === 'bypass');

        var view = $('options-view');
        if (!view)
            return;
        var key = JSON.stringify([opts.token, opts.kind, lang, opts.open]);
        if (key !== optionsKey) {
            optionsKey = key;
            view.textContent = '';
            view.className = 'opt-view' + (opts.kind ? ' is-' + opts.kind : '');
            if (opts.open && opts.kind === 'bypass')
                view.appendChild(buildBypass());
            else if (opts.open && opts.kind === 'starter')
                view.appendChild(buildStarter());
            else if (opts.open && opts.kind === 'extended')
                view.appendChild(buildExtended());
        }
        updateOptionsView(view, editable);
    }

    function element(name, className, text) {
        var el = document.createElement(name);
        if (className)
            el.className = className;
        if (text !== undefined)
            el.textContent = text;
        return el;
    }

    function checkBox(attrs, text, className) {
        var label = element('label', className || 'opt-check');
        var input = element('input');
        input.type = 'checkbox';
        for (var name in attrs) {
            if (Object.prototype.hasOwnProperty.call(attrs, name))
                input.setAttribute(name, attrs[name]);
        }
        label.appendChild(input);
        label.appendChild(element('span', 'opt-text', text));
        return label;
    }

    function bypassRows(parent, rows) {
        for (var i = 0; i < rows.length; i++) {
            var key = rows[i][0];
            parent.appendChild(checkBox({ 'data-key': key }, t(key),
                                        key === 'optGroupSettingsProtection' ? 'opt-check opt-lock' : ''));
            if (rows[i][3]) {
                var sub = element('div', 'opt-sub');
                bypassRows(sub, rows[i][3]);
                parent.appendChild(sub);
            }
        }
    }

    function buildBypass() {
        var fragment = document.createDocumentFragment();
        for (var g = 0; g < BYPASS_GROUPS.length; g++) {
            var group = BYPASS_GROUPS[g];
            var box = element(group.title ? 'fieldset' : 'div', 'opt-group' + (group.title ? '' : ' opt-plain'));
            if (group.title) {
                var legend = element('legend');
                if (group.word)
                    legend.appendChild(checkBox({ 'data-key': group.title }, t(group.title), 'opt-check opt-title'));
                else
                    legend.textContent = t(group.title);
                box.appendChild(legend);
            }
            bypassRows(box, group.rows);
            fragment.appendChild(box);
        }
        return fragment;
    }

    function choiceText(choice, k) {
        if (choice === '')
            return t('optChoice', { n: k });
        return lang === 'fr' ? choice[1] : choice[0];
    }

    function buildStarter() {
        var fragment = document.createDocumentFragment();
        for (var i = 0; i < RS_FUNCTIONS.length; i++) {
            var def = RS_FUNCTIONS[i];
            if (def.hidden)
                continue;
            var box = element('fieldset', 'opt-group opt-fn');
            box.appendChild(element('legend', '', lang === 'fr' ? def.t[1] : def.t[0]));
            var choices = element('div', 'opt-choices');
            if (def.reset) {
                var button = element('button', 'button opt-reset', choiceText(def.c[0], 1));
                button.type = 'button';
                button.setAttribute('data-reset', '1');
                choices.appendChild(button);
            }
            for (var k = 1; !def.reset && k <= def.c.length; k++) {
                if (def.c[k - 1] !== null)
                    choices.appendChild(checkBox({ 'data-fn': String(def.n), 'data-choice': String(k) },
                                                 choiceText(def.c[k - 1], k), 'opt-check opt-choice'));
            }
            box.appendChild(choices);
            fragment.appendChild(box);
        }
        return fragment;
    }

    function buildExtended() {
        var fragment = document.createDocumentFragment();
        var sections = [['A', 0, 30], ['B', 30, 60], ['C', 60, opts.edit.length]];
        for (var s = 0; s < sections.length; s++) {
            var box = element('fieldset', 'opt-group opt-section');
            box.appendChild(element('legend', '', t('optSection', { s: sections[s][0] })));
            var grid = element('div', 'opt-fields');
            for (var i = sections[s][1]; i < sections[s][2]; i++) {
                var label = element('label', 'opt-field');
                label.appendChild(element('span', 'opt-field-name', sections[s][0] + (i - sections[s][1] + 1)));
                var input = element('input');
                input.type = 'text';
                input.setAttribute('inputmode', 'numeric');
                input.setAttribute('maxlength', '3');
                input.setAttribute('data-entry', String(i));
                input.value = String(opts.edit[i]);
                label.appendChild(input);
                grid.appendChild(label);
            }
            box.appendChild(grid);
            fragment.appendChild(box);
        }
        return fragment;
    }

    // Brings the boxes and fields in line with the options being edited, without drawing them again.
    function updateOptionsView(view, editable) {
        var inputs = view.querySelectorAll('input, button[data-reset]');
        var diesel = opts.kind === 'bypass' && bypassOn(opts.edit, 'optD1_3');
        for (var i = 0; i < inputs.length; i++) {
            var input = inputs[i];
            var disabled = !editable;
            var key = input.getAttribute('data-key');
            if (key) {
                input.checked = bypassOn(opts.edit, key);
                disabled = disabled || bypassDisabled(opts.edit, key);
                if (DIESEL_LABELS.indexOf(key) >= 0)
                    input.nextSibling.textContent = t(diesel ? key + 'Long' : key);
            } else if (input.hasAttribute('data-fn')) {
                var n = parseInt(input.getAttribute('data-fn'), 10);
                var k = parseInt(input.getAttribute('data-choice'), 10);
                var fixed = rsFunction(n).fixed;
                input.checked = (opts.edit[n - 1] & choiceBit(k)) !== 0;
                disabled = disabled || (!!fixed && fixed.indexOf(k) >= 0);
            } else if (input.hasAttribute('data-entry')) {
                input.setAttribute('aria-invalid', opts.bad[input.getAttribute('data-entry')] ? 'true' : 'false');
            }
            input.disabled = disabled;
            if (input.parentNode && input.parentNode.classList && input.localName === 'input')
                input.parentNode.classList.toggle('is-disabled', disabled);
        }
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
        // The unit is not switched over or powered off while it is flashed or its configuration or options are
        // worked on.
        var busy = flash.phase === 'flashing' || !!flash.request || (doc && doc.device.status === '1') ||
                   cfg.phase === 'busy' || opts.phase === 'busy';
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
        bindOptions();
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

    function bindOptions() {
        var card = $('options');
        if (!card)
            return;
        var toggle = $('options-toggle');
        if (toggle) {
            toggle.addEventListener('click', function () {
                opts.open = !opts.open;
                render();
            });
        }
        card.addEventListener('click', function (event) {
            var button = event.target.closest('button[data-options], button[data-reset]');
            if (!button || button.disabled)
                return;
            var what = button.getAttribute('data-options');
            if (what === 'read' || what === 'save') {
                askOptions(what);
            } else if (what === 'undo') {
                undoOptions();
            } else if (button.hasAttribute('data-reset') && optionsEditable()) {
                resetStarter();
                render();
            }
        });
        var view = $('options-view');
        if (!view)
            return;
        view.addEventListener('change', function (event) {
            var input = event.target;
            if (input.type !== 'checkbox' || !optionsEditable())
                return;
            if (input.hasAttribute('data-key'))
                clickBypass(input.getAttribute('data-key'), input.checked);
            else if (input.hasAttribute('data-fn'))
                clickStarter(parseInt(input.getAttribute('data-fn'), 10), parseInt(input.getAttribute('data-choice'), 10));
            render(); // the boxes show the options as they now stand, whatever the click did
        });
        view.addEventListener('input', function (event) {
            var input = event.target;
            if (!input.hasAttribute('data-entry') || !optionsEditable())
                return;
            editExtended(parseInt(input.getAttribute('data-entry'), 10), input.value);
            render();
        });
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
