/** A small application as a desktop program ships one: its own module beside the library's. */
module com.quendrel.lumivane.check {
    requires com.quendrel.lumivane.lmvnative;
}
