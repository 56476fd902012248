package com.quendrel.lumivane.lmv;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The arguments of one subcommand: its operands and its options, each option given at most once
 * as {@code --name VALUE} or {@code --name=VALUE}. {@code --help} (or {@code -h}) anywhere asks
 * for the subcommand's help; {@code --} ends the options.
 */
final class CommandLine {
    private final List<String> operands = new ArrayList<>();
    private final Map<String, String> options = new LinkedHashMap<>();
    private boolean help;

    private CommandLine() {}

    static CommandLine parse(List<String> args, Set<String> known) throws CliException {
        CommandLine line = new CommandLine();
        boolean optionsEnded = false;
        for (int k = 0; k < args.size(); k++) {
            String arg = args.get(k);
            if (optionsEnded || !arg.startsWith("-") || arg.equals("-")) {
                line.operands.add(arg);
                continue;
            }
            if (arg.equals("--")) {
                optionsEnded = true;
                continue;
            }
            if (arg.equals("--help") || arg.equals("-h")) {
                line.help = true;
                continue;
            }
            if (!arg.startsWith("--")) {
                throw CliException.usage("unknown option " + arg);
            }
            int equals = arg.indexOf('=');
            String name = equals < 0 ? arg.substring(2) : arg.substring(2, equals);
            if (!known.contains(name)) {
                throw CliException.usage("unknown option --" + name);
            }
            String value;
            if (equals >= 0) {
                value = arg.substring(equals + 1);
            } else if (k + 1 < args.size()) {
                value = args.get(++k);
            } else {
                throw CliException.usage("option --" + name + " needs a value");
            }
            if (line.options.putIfAbsent(name, value) != null) {
                throw CliException.usage("option --" + name + " is given twice");
            }
        }
        return line;
    }

    boolean help() {
        return help;
    }

    List<String> operands() {
        return operands;
    }

    /** The value of option {@code name}, or null if it was not given. */
    String option(String name) {
        return options.get(name);
    }
}
