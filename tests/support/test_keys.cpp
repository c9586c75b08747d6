/*
 * Fills two fixed keys from the byte index; they differ at each position, since i equals 31 - i
 * for no whole number.
 */
#include "support/test_keys.h"

#include <cstdint>

namespace app_lib::test {

security::IndexKey test_key() {
    security::IndexKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

security::IndexKey other_test_key() {
    security::IndexKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(31 - i);
    return key;
}

}  // namespace app_lib::test
