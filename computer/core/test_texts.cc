#include "computer/core/test_texts.h"

#include "computer/core/text_keys.h"
#include "shared/text_catalog.h"

#include <cstdlib>
#include <string>

namespace norvale::computer {

void loadTestTexts() {
  const TextCatalog* catalog = textCatalog([] {
    TextCatalog fixture;
    for (std::string_view key : computerTextKeys()) fixture.set(std::string(key), std::string(key));
    for (OptionalTextKey key : {OptionalTextKey::logInAgain, OptionalTextKey::kwinTrustPending,
                                OptionalTextKey::kwinDesktopFileNotInstalled})
      fixture.set(std::string(optionalTextKeyName(key)), std::string(optionalTextKeyName(key)));
    fixture.set("integerInvalid", "integerInvalid:{name}");
    fixture.set("coordinateInvalid", "coordinateInvalid:{name}");
    fixture.set("typingInterrupted", "typingInterrupted:{count}");
    fixture.set("fieldWriteUnconfirmed", "fieldWriteUnconfirmed:{axResult}");
    fixture.set("menuActionUnconfirmed", "menuActionUnconfirmed:{axResult}");
    return std::optional<TextCatalog>(fixture);
  });
  if (!catalog) std::abort();
}

}  // namespace norvale::computer
