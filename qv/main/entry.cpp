// Process entry of the client. The start-up and shut-down sequence is not
// built yet: the program starts and ends at once.
int main() {
    return 0;
}
