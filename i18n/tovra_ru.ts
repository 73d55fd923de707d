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
    <name>ErrorMessage</name>
    <message>
        <source>The server certificate could not be verified. Check your device&apos;s date and time and install system updates. If the problem persists, try another network or contact support.</source>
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
        <source>Can&apos;t connect</source>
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
    <name>SettingsScreen</name>
    <message>
        <source>active</source>
        <translation>активна</translation>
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
    <name>SystemTunnel</name>
    <message>
        <source>The Tovra tunnel service is not running. Start it with: sudo systemctl start tovra-tunneld</source>
        <translation>Служба туннеля Tovra не запущена. Запустите её командой: sudo systemctl start tovra-tunneld</translation>
    </message>
    <message>
        <source>The Tovra tunnel service refused this user. Add yourself to the group &quot;tovra&quot; and log in again.</source>
        <translation>Служба туннеля Tovra отказала этому пользователю. Добавьте себя в группу «tovra» и войдите в систему заново.</translation>
    </message>
    <message>
        <source>This server needs AmneziaWG. Install the AmneziaWG tools (awg and amneziawg-go) and connect again.</source>
        <translation>Этому серверу нужен AmneziaWG. Установите инструменты AmneziaWG (awg и amneziawg-go) и подключитесь снова.</translation>
    </message>
</context>
<context>
    <name>TipsSlider</name>
    <message>
        <source>Tips</source>
        <translation>Подсказки</translation>
    </message>
</context>
</TS>
