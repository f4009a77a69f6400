#include "Options.h"

#include <algorithm>
#include <utility>

namespace {

const TOption* Find(const TOptionTable& table, const std::string& name) {
    const auto found = std::find_if(table.begin(), table.end(), [&](const TOption& option) {
        return option.Name == name || (!option.Alias.empty() && option.Alias == name);
    });
    return found == table.end() ? nullptr : &*found;
}

} // namespace

std::vector<std::string> ReadOptions(const std::vector<std::string>& arguments,
                                     const TOptionTable& table, const TOptionGrammar& grammar) {
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (grammar.TakesArguments) {
            if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
                words.push_back(argument);
                continue;
            }
            if (argument == "--") {
                optionsEnded = true;
                continue;
            }
        }
        // Only a long option carries its value after '='.
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        if (const auto equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        const TOption* option = Find(table, name);
        if (option != nullptr && option->TakesValue) {
            if (!hasValue) {
                if (i + 1 >= arguments.size())
                    throw TUsageError(name + " needs a value");
                value = arguments[++i];
            }
        } else if (hasValue && grammar.RefuseFlagValue) {
            throw TUsageError(name + " takes no value");
        } else if (option == nullptr) {
            throw TUsageError(grammar.Unknown + " '" + argument + "'");
        } else {
            value.clear();
        }
        option->Take(value);
    }
    return words;
}

TOptionTable ModuleOptionTable(TModuleOptions& options) {
    const auto take = [&options](const char* name) {
        return
            [&options, name](const std::string& value) { TakeModuleOption(options, name, value); };
    };
    return {
        {"--sim", "", false, take("--sim")},
        {"--sim-modules", "", true, take("--sim-modules")},
        {"--port", "", true, take("--port")},
        {"--address", "", true, take("--address")},
    };
}

TOptionTable Joined(TOptionTable table, const TOptionTable& more) {
    table.insert(table.end(), more.begin(), more.end());
    return table;
}
