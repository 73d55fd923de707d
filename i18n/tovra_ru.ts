<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
    <context>
        <name>AccountApi</name>
        <message>
            <source>Invalid code</source>
            <translation>Неверный код</translation>
        </message>
    </context>
    <context>
        <name>AddDeviceDialog</name>
        <message>
            <source>Add device</source>
            <translation>Добавить устройство</translation>
        </message>
        <message>
            <source>Enter this code on the new device to add it to your subscription</source>
            <translation>Введите этот код на новом устройстве, чтобы добавить его к вашей подписке</translation>
        </message>
        <message>
            <source>Loading</source>
            <translation>Загрузка</translation>
        </message>
        <message>
            <source>Failed to get code</source>
            <translation>Не удалось получить код</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>Готово</translation>
        </message>
    </context>
    <context>
        <name>CodeLoginDialog</name>
        <message>
            <source>Login by code</source>
            <translation>Войти по коду</translation>
        </message>
        <message>
            <source>Enter the code from another device</source>
            <translation>Введите код с другого устройства</translation>
        </message>
        <message>
            <source>Code</source>
            <translation>Код</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Отмена</translation>
        </message>
        <message>
            <source>Send</source>
            <translation>Отправить</translation>
        </message>
    </context>
    <context>
        <name>CodeLoginDialogModel</name>
        <message>
            <source>Please enter the code</source>
            <translation>Пожалуйста, введите код</translation>
        </message>
        <message>
            <source>Failed to join subscription</source>
            <translation>Не удалось присоединиться к подписке</translation>
        </message>
    </context>
    <context>
        <name>ConnectionController</name>
        <message>
            <source>Warning</source>
            <translation>Предупреждение</translation>
        </message>
        <message>
            <source>Permission is required to create a VPN</source>
            <translation>Требуется разрешения для создания ВПН</translation>
        </message>
    </context>
    <context>
        <name>ConsentDialog</name>
        <message>
            <source>Consent to collect ID</source>
            <translation>Согласие на сбор ID</translation>
        </message>
        <message>
            <source>To support our unique VPN protocol, the app requests your permission to collect your device identifier. This information helps ensure secure and reliable connections.</source>
            <translation>Для поддержки нашего уникального VPN-протокола требуется Ваше разрешение на сбор идентификатора устройства?</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Отмена</translation>
        </message>
        <message>
            <source>Allow</source>
            <translation>Разрешаю</translation>
        </message>
    </context>
    <context>
        <name>DeviceLinking</name>
        <message>
            <source>Successfully joined subscription</source>
            <translation>Успешное присоединение к подписке</translation>
        </message>
    </context>
    <context>
        <name>DeviceRow</name>
        <message>
            <source>Copy ID</source>
            <translation>Скопировать ID</translation>
        </message>
        <message>
            <source>Remove</source>
            <translation>Удалить</translation>
        </message>
    </context>
    <context>
        <name>DevicesSection</name>
        <message>
            <source>Add device</source>
            <translation>Добавить устройство</translation>
        </message>
        <message>
            <source>Login by code</source>
            <translation>Войти по коду</translation>
        </message>
        <message>
            <source>Login by email</source>
            <translation>Войти по почте</translation>
        </message>
        <message>
            <source>Your devices</source>
            <translation>Ваши устройства</translation>
        </message>
    </context>
    <context>
        <name>EmailLoginDialog</name>
        <message>
            <source>Login by email</source>
            <translation>Войти по почте</translation>
        </message>
        <message>
            <source>Enter Email</source>
            <translation>Введите Почту</translation>
        </message>
        <message>
            <source>Email</source>
            <translation>Почта</translation>
        </message>
        <message>
            <source>Enter the code from email</source>
            <translation>Введите код из письма</translation>
        </message>
        <message>
            <source>Code</source>
            <translation>Код</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Отмена</translation>
        </message>
        <message>
            <source>Send</source>
            <translation>Отправить</translation>
        </message>
    </context>
    <context>
        <name>ErrorMessage</name>
        <message>
            <source>The server certificate could not be verified. Check your device's date and time and install system updates. If the problem persists, try another network or contact support.</source>
            <translation>Не удалось проверить сертификат сервера. Проверьте дату и время на устройстве и установите обновления системы. Если ошибка остается, попробуйте другую сеть или обратитесь в поддержку.</translation>
        </message>
        <message>
            <source>Server is not available</source>
            <translation>Сервер недоступен</translation>
        </message>
        <message>
            <source>Timeout</source>
            <translation>Время ожидания истекло</translation>
        </message>
        <message>
            <source>Error</source>
            <translation>Ошибка</translation>
        </message>
        <message>
            <source>Can't connect</source>
            <translation>Не удается подключиться</translation>
        </message>
    </context>
    <context>
        <name>HostDocument</name>
        <message>
            <source>The alternate server address is malformed</source>
            <translation>Адрес резервного сервера задан неверно</translation>
        </message>
        <message>
            <source>The alternate server address could not be read (HTTP %1)</source>
            <translation>Не удалось получить адрес резервного сервера (HTTP %1)</translation>
        </message>
    </context>
    <context>
        <name>Http</name>
        <message>
            <source>The server's answer is too large</source>
            <translation>Ответ сервера слишком велик</translation>
        </message>
    </context>
    <context>
        <name>NavBar</name>
        <message>
            <source>Navigation</source>
            <translation>Навигация</translation>
        </message>
        <message>
            <source>Profile</source>
            <translation>Профиль</translation>
        </message>
        <message>
            <source>Home</source>
            <translation>Главная</translation>
        </message>
        <message>
            <source>Settings</source>
            <translation>Настройки</translation>
        </message>
    </context>
    <context>
        <name>PowerButton</name>
        <message>
            <source>Disconnect VPN</source>
            <translation>Отключить VPN</translation>
        </message>
        <message>
            <source>Connect VPN</source>
            <translation>Подключить VPN</translation>
        </message>
    </context>
    <context>
        <name>ProfileScreen</name>
        <message>
            <source>unites</source>
            <translation>объединяет</translation>
        </message>
    </context>
    <context>
        <name>ProfileViewModel</name>
        <message>
            <source>Active</source>
            <translation>Активная</translation>
        </message>
        <message>
            <source>Expired</source>
            <translation>Истекла</translation>
        </message>
        <message>
            <source>You can have %1 devices per subscription</source>
            <translation>Доступно %1 устройства на подписку</translation>
        </message>
        <message>
            <source>Last active</source>
            <translation>Последняя активность</translation>
        </message>
        <message>
            <source>This device</source>
            <translation>Это устройство</translation>
        </message>
        <message>
            <source>ID copied to clipboard</source>
            <translation>ID скопирован в буфер обмена</translation>
        </message>
        <message>
            <source>Failed to remove device</source>
            <translation>Не удалось удалить устройство</translation>
        </message>
        <message>
            <source>Device removed</source>
            <translation>Устройство удалено</translation>
        </message>
    </context>
    <context>
        <name>PurchaseDialog</name>
        <message>
            <source>Purchase</source>
            <translation>Оплатить</translation>
        </message>
        <message>
            <source>Select payment method</source>
            <translation>Выберите способ оплаты</translation>
        </message>
        <message>
            <source>Number of devices</source>
            <translation>Количество устройств</translation>
        </message>
        <message>
            <source>Select number of months</source>
            <translation>Выберите количество месяцев</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Закрыть</translation>
        </message>
    </context>
    <context>
        <name>PurchaseDialogModel</name>
        <message>
            <source>Payment is not available right now. Refresh the subscription and try again.</source>
            <translation>Оплата сейчас недоступна. Обновите подписку и попробуйте снова.</translation>
        </message>
    </context>
    <context>
        <name>RegionSelector</name>
        <message>
            <source>Auto</source>
            <translation>Авто</translation>
        </message>
    </context>
    <context>
        <name>RemoveDeviceDialog</name>
        <message>
            <source>Remove Device</source>
            <translation>Удалить устройство</translation>
        </message>
        <message>
            <source>Removing the device will reset its subscription.

Are you sure you want to remove this device?</source>
            <translation>Удаление устройства приведет к сбросу его подписки.

Вы уверены, что хотите удалить это устройство?</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Отмена</translation>
        </message>
        <message>
            <source>Remove</source>
            <translation>Удалить</translation>
        </message>
    </context>
    <context>
        <name>ServiceConfig</name>
        <message>
            <source>The server&apos;s configuration is nested more than %1 levels deep</source>
            <translation>Конфигурация сервера вложена глубже %1 уровней</translation>
        </message>
        <message>
            <source>The server sent an empty configuration</source>
            <translation>Сервер прислал пустую конфигурацию</translation>
        </message>
    </context>
    <context>
        <name>SettingsScreen</name>
        <message>
            <source>active</source>
            <translation>активна</translation>
        </message>
        <message>
            <source>Connect at start</source>
            <translation>Подключаться при старте</translation>
        </message>
        <message>
            <source>Smart VPN</source>
            <translation>Умный ВПН</translation>
        </message>
        <message>
            <source>Russian networks go directly, everything else goes through the VPN</source>
            <translation>Российские сети идут напрямую, остальное через ВПН</translation>
        </message>
        <message>
            <source>Hide at start</source>
            <translation>Скрывать при старте</translation>
        </message>
        <message>
            <source>Start at login</source>
            <translation>Запускать при входе в систему</translation>
        </message>
        <message>
            <source>App ID, click to copy</source>
            <translation>ID приложения, нажмите для копирования</translation>
        </message>
        <message>
            <source>Share</source>
            <translation>Поделиться</translation>
        </message>
        <message>
            <source>Site</source>
            <translation>Сайт</translation>
        </message>
        <message>
            <source>Channel</source>
            <translation>Канал</translation>
        </message>
        <message>
            <source>Support</source>
            <translation>Поддержка</translation>
        </message>
        <message>
            <source>ID copied to clipboard</source>
            <translation>ID скопирован в буфер обмена</translation>
        </message>
        <message>
            <source>The link is copied to clipboard</source>
            <translation>Ссылка скопирована в буфер обмена</translation>
        </message>
        <message>
            <source>Hello,%20my%20Tovra%20ID:%0A</source>
            <extracomment>Keep the Russian text unencoded: "Здравствуйте, мой Tovra ID:" and a line feed.</extracomment>
            <translation>Здравствуйте, мой Tovra ID:
</translation>
        </message>
    </context>
    <context>
        <name>SmartVpn</name>
        <message>
            <source>Smart VPN cannot be set up: there is no usable list of Russian networks. Turn off Smart VPN in the settings to connect without it.</source>
            <translation>Не удалось настроить Умный ВПН: нет пригодного списка российских сетей. Отключите Умный ВПН в настройках, чтобы подключиться без него.</translation>
        </message>
    </context>
    <context>
        <name>Status</name>
        <message>
            <source>is working</source>
            <translation>работает</translation>
        </message>
        <message>
            <source>is connecting</source>
            <translation>подключается</translation>
        </message>
        <message>
            <source>is disconnecting</source>
            <translation>отключается</translation>
        </message>
        <message>
            <source>has failed</source>
            <translation>сломалась</translation>
        </message>
        <message>
            <source>is awaiting</source>
            <translation>ожидает</translation>
        </message>
    </context>
    <context>
        <name>SubscriptionCard</name>
        <message>
            <source>Subscription until</source>
            <translation>Подписка до</translation>
        </message>
        <message>
            <source>Refresh</source>
            <translation>Обновить</translation>
        </message>
        <message>
            <source>Paid period is over</source>
            <translation>Оплаченный период закончился</translation>
        </message>
        <message>
            <source>Purchase</source>
            <translation>Оплатить</translation>
        </message>
    </context>
    <context>
        <name>SupportDialog</name>
        <message>
            <source>Support</source>
            <translation>Поддержка</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Закрыть</translation>
        </message>
    </context>
    <context>
        <name>SystemTunnel</name>
        <message>
            <source>The Tovra tunnel service is not running. Start it with: sudo systemctl start tovra-tunneld</source>
            <translation>Служба туннеля Tovra не запущена. Запустите её командой: sudo systemctl start tovra-tunneld</translation>
        </message>
        <message>
            <source>The Tovra tunnel service refused this user. Add yourself to the group "tovra" and log in again.</source>
            <translation>Служба туннеля Tovra отказала этому пользователю. Добавьте себя в группу «tovra» и войдите в систему заново.</translation>
        </message>
        <message>
            <source>This server needs AmneziaWG. Install the AmneziaWG tools (awg and amneziawg-go) and connect again.</source>
            <translation>Этому серверу нужен AmneziaWG. Установите инструменты AmneziaWG (awg и amneziawg-go) и подключитесь снова.</translation>
        </message>
        <message>
            <source>The VPN server did not answer. Try again later or choose another region.</source>
            <translation>VPN-сервер не ответил. Попробуйте позже или выберите другой регион.</translation>
        </message>
        <message>
            <source>The tunnel&apos;s DNS could not be set on this system, so Tovra did not connect. Install systemd-resolved or resolvconf and connect again.</source>
            <translation>Не удалось настроить DNS туннеля в этой системе, поэтому Tovra не подключилась. Установите systemd-resolved или resolvconf и подключитесь снова.</translation>
        </message>
        <message>
            <source>This user may not use the Tovra tunnel service. Add yourself to the group &quot;tovra&quot; and log in again.</source>
            <translation>Этому пользователю нельзя пользоваться службой туннеля Tovra. Добавьте себя в группу «tovra» и войдите в систему заново.</translation>
        </message>
    </context>
    <context>
        <name>TipsSlider</name>
        <message>
            <source>Tips</source>
            <translation>Подсказки</translation>
        </message>
    </context>
    <context>
        <name>Tray</name>
        <message>
            <source>Connected</source>
            <translation>Подключено</translation>
        </message>
        <message>
            <source>Disconnected</source>
            <translation>Отключено</translation>
        </message>
        <message>
            <source>Hide</source>
            <translation>Скрыть</translation>
        </message>
        <message>
            <source>Show</source>
            <translation>Показать</translation>
        </message>
        <message>
            <source>Disconnect</source>
            <translation>Выключить</translation>
        </message>
        <message>
            <source>Connect</source>
            <translation>Включить</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Выход</translation>
        </message>
        <message>
            <source>No notification area</source>
            <translation>Нет области уведомлений</translation>
        </message>
        <message>
            <source>This desktop shows no tray icon for Tovra, so closing the window quits Tovra.</source>
            <translation>На этом рабочем столе у Tovra нет значка в области уведомлений, поэтому закрытие окна завершает Tovra.</translation>
        </message>
    </context>
    <context>
        <name>Updater</name>
        <message>
            <source>Downloading Update</source>
            <translation>Обновление скачивается</translation>
        </message>
    </context>
</TS>
