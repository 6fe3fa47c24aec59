#include "app/app.h"
#include "telegram/telegram.h"
#include "telegram/userid.h"

namespace zentora::app {

StarOperations DefaultStarOperations() {
  return StarOperations{
      .isStarConfigured = [] { return telegram::IsConfigured(); },
      .getUserID = [](const base::Context& ctx) { return telegram::GetOrCreateUserID(ctx); },
      // A new client per star, each with its own time limit.
      .sendStarFunc =
          [](const base::Context& ctx, const std::string& userID, const std::string& version) {
            return telegram::NewClient().SendStar(ctx, userID, version);
          },
  };
}

}  // namespace zentora::app
