package com.quendrel.lumivane.bench;

import java.util.LinkedHashMap;
import java.util.Map;
import java.util.regex.Pattern;

/** Runs every whole-call harness whose name matches the optional regex argument. */
public final class BenchMain {
    private BenchMain() {}

    public static void main(String[] args) throws Exception {
        BenchStamp.printOnce();
        Pattern filter = Pattern.compile(args.length > 0 ? args[0] : ".");
        Map<String, String> harnesses = new LinkedHashMap<>();
        harnesses.put("Align", "com.quendrel.lumivane.bench.AlignmentBench");
        harnesses.put("BoxBlur", "com.quendrel.lumivane.bench.BoxBlurBench");
        harnesses.put("Bilateral", "com.quendrel.lumivane.bench.BilateralBench");
        harnesses.put("Diffusion", "com.quendrel.lumivane.bench.DiffusionBench");
        harnesses.put("ColdLoad", "com.quendrel.lumivane.bench.ColdLoadBench");
        for (Map.Entry<String, String> harness : harnesses.entrySet()) {
            if (!filter.matcher(harness.getKey()).find()) {
                continue;
            }
            Class<?> type;
            try {
                type = Class.forName(harness.getValue());
            } catch (ClassNotFoundException absent) {
                continue;
            }
            type.getMethod("main", String[].class).invoke(null, (Object) new String[0]);
        }
    }
}
