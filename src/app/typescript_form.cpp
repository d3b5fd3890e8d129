#include "app/typescript_form.h"

#include <algorithm>

namespace ivra::app {

bool TypeScriptDecls::reserve(std::string_view name) {
  const bool known = std::any_of(declarations_.begin(), declarations_.end(),
                                 [&](const auto& declaration) { return declaration.first == name; });
  if (known) return false;
  declarations_.emplace_back(std::string(name), std::string());
  return true;
}

void TypeScriptDecls::declare(std::string_view name, std::string text) {
  for (auto& [known, declaration] : declarations_) {
    if (known == name) declaration = std::move(text);
  }
}

void TypeScriptDecls::check_same(std::string_view name, const std::string& text) {
  for (const auto& [known, declaration] : declarations_) {
    if (known == name && !declaration.empty() && declaration != text && conflict_.empty()) {
      conflict_ = fmt::format("the record {} is declared twice with different members:\n{}\n{}", name, declaration, text);
    }
  }
}

}  // namespace ivra::app
