/*
 * primesrv.c - prime number server (Kelvane DCE example)
 */
int prime_is_prime(long n) {
    for (long d = 2; d * d <= n; d++)
        if (n % d == 0) return 0;
    return n > 1;
}
