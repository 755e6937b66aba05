// libx265 3.5 keeps one parameter record of every encoder it opens after the
// encoder is closed (x265_encoder_open allocates it, x265_encoder_close never
// frees it). Its own frames are built without frame pointers, so the leak
// checker sees only libx265 on the stack and is told to pass over blocks
// libx265 allocates; the codec contexts, pictures and records of the layer
// and of gpupress are allocated elsewhere and are still checked. Read only
// when the leak checker is linked in.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}
