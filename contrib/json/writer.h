#pragma once

#include <string>

#include "json/elements.h"

namespace json {

// Appends a document as text: one member or element per line, indented with tabs.
class Writer : public ConstVisitor {
  public:
    explicit Writer(std::string& output) : output_(output) {}

    void WriteObject(const Object& object);
    void WriteArray(const Array& array);

    void Visit(const Null& value) override;
    void Visit(const Boolean& value) override;
    void Visit(const String& value) override;
    void Visit(const Number& value) override;
    void Visit(const Object& value) override { WriteObject(value); }
    void Visit(const Array& value) override { WriteArray(value); }

  private:
    void WriteIndent();
    void WriteQuoted(const std::string& text);

    std::string& output_;
    int depth_ = 0;
};

}  // namespace json
