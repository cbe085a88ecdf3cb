// Unit tests run against a fixture catalog in which every text is its own key
// name, so an assertion can tell exactly which text a failure carries.
#pragma once

namespace norvale::computer {

// Installs the fixture catalog (once per test binary): the text of each key is
// the key's name, except that integerInvalid and coordinateInvalid read
// "integerInvalid:{name}" and "coordinateInvalid:{name}".
void loadTestTexts();

}  // namespace norvale::computer
