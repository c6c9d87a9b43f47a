// The peer of the client's start-to-exit: a C++ program that does nothing, built with the same
// compiler and flags (tools/startup-ratios.py).
int main()
{
    return 0;
}
