#include "main/help.h"

namespace zentora::gui {

const std::string_view kHelp =
    "Зентора: пересчёт долларов и евро в рубли по курсу ЦБ РФ на выбранную дату.\n"
    "\n"
    "Использование: zentora [--help | --version]\n"
    "Без параметров открывает окно программы (нужна среда выполнения Microsoft Edge WebView2).\n"
    "\n"
    "Параметры:\n"
    "  -h, --help   эта справка\n"
    "  --version    версия программы\n"
    "\n"
    "Переменные окружения:\n"
    "  HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, NO_PROXY, no_proxy\n"
    "               прокси для загрузки курсов; без них — настройки прокси Windows\n"
    "  SSL_CERT_FILE  сертификаты, которым доверять вместо системных\n"
    "\n"
    "Файлы:\n"
    "  %APPDATA%\\Zentora\\user.json\n"
    "               идентификатор установки, отправляемый со звездой благодарности\n"
    "  %LOCALAPPDATA%\\Zentora\n"
    "               данные веб-представления окна\n"
    "\n"
    "Командная строка без окна: zentora-cli --help\n";

}  // namespace zentora::gui
