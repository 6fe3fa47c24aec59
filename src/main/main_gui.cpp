// Зентора: the window program.
#include <iostream>
#include <string>
#include <string_view>

#include "app/version.h"
#include "main/gui.h"

namespace {

constexpr std::string_view kUsageLine = "Использование: zentora [--help | --version]\n";

constexpr std::string_view kHelp =
    "Зентора: пересчёт долларов и евро в рубли по курсу ЦБ РФ на выбранную дату.\n"
    "\n"
    "Использование: zentora [--help | --version]\n"
    "Без параметров открывает окно программы (нужен дисплей X11 или Wayland).\n"
    "\n"
    "Параметры:\n"
    "  -h, --help   эта справка\n"
    "  --version    версия программы\n"
    "\n"
    "Переменные окружения:\n"
    "  HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, NO_PROXY, no_proxy\n"
    "               прокси для загрузки курсов; без них — настройки прокси рабочего стола\n"
    "  SSL_CERT_FILE  сертификаты, которым доверять вместо системных\n"
    "\n"
    "Файлы:\n"
    "  $XDG_CONFIG_HOME/Zentora/user.json (иначе ~/.config/Zentora/user.json)\n"
    "               идентификатор установки, отправляемый со звездой благодарности\n"
    "\n"
    "Командная строка без окна: zentora-cli --help\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window or display is touched, so they work anywhere.
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      std::cout << kHelp << std::flush;
      return std::cout ? 0 : 1;
    }
    if (argc == 2 && arg == "--version") {
      std::cout << "zentora " << zentora::app::kVersion << '\n' << std::flush;
      return std::cout ? 0 : 1;
    }
    std::cerr << "zentora: "
              << (argc == 2 ? "неизвестный параметр " + std::string(arg) : std::string("лишние параметры"))
              << '\n'
              << kUsageLine;
    return 2;
  }
  return zentora::gui::Run();
}
